#include "answerplan.h"

#include "messagecheck.h"

#include <algorithm>

namespace {

// What an AA, AE or AR rule asks of the acknowledgement: its code, and its
// text in MSA-3 (AA) or ERR-8 (AE, AR; a text of the listener's own when the
// rule gives none).
void applyRule(const Rule& rule, AckRequest& request)
{
    request.code = rule.code;
    if (rule.code == AckCode::Accept)
        request.acceptText = rule.text;
    else
        request.error.text = !rule.text.empty() ? rule.text
                                                : "answered " + std::string(ackCodeName(rule.code))
                                                      + " by rule (" + rule.where + ")";
}

// The message checked, its findings in found and counted in plan.
void checkMessage(const MessageCheck& check, const MessageView& message,
                  const Utf8Converter* converter, std::vector<Finding>& found, AnswerPlan& plan)
{
    found.clear();
    check.check(message, converter, found);
    plan.errors = std::size_t(std::count_if(found.begin(), found.end(), [](const Finding& finding) {
        return finding.severity == Finding::Severity::Error;
    }));
    plan.warnings = found.size() - plan.errors;
    plan.validity = MessageCheck::invalid(found) ? Validity::Invalid : Validity::Valid;
}

// What the rules decided, in the plan.
void applyDecision(const Decision& decision, AnswerPlan& plan)
{
    plan.rule = decision.rule;
    plan.delays = decision.delays;
    plan.delayMs = decision.delayMs;
    if (plan.rule && plan.rule->kind == Rule::FaultOnPurpose)
        plan.fault = &plan.rule->fault;
}

// "2 errors", "1 warning".
std::string counted(std::size_t count, const char* what)
{
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

} // namespace

std::string validityNote(const AnswerPlan& plan)
{
    if (plan.validity == Validity::Any || plan.errors + plan.warnings == 0)
        return {};
    std::string note = plan.validity == Validity::Invalid ? "invalid: " : "valid: ";
    if (plan.errors > 0)
        note += counted(plan.errors, "error") + (plan.warnings > 0 ? ", " : "");
    if (plan.warnings > 0)
        note += counted(plan.warnings, "warning");
    return note;
}

std::string listenerControlId(std::int64_t n)
{
    return "OL" + std::to_string(n);
}

AnswerPlan planAnswer(const MessageView* message, std::int64_t number, const ListenOptions& options,
                      RuleState& rules, AckRequest request)
{
    AnswerPlan plan;
    plan.fault = options.faultFor(number);
    // A fault on purpose goes before the check and the rules, which then
    // do not count the message as one they checked or decided.
    if (!plan.fault && message && (options.rules || options.check)) {
        // Conditions compare text as obrantis-inspect reads it, and the
        // check as obrantis-validate does; a set the system does not
        // convert leaves the message's own bytes.
        std::string problem;
        bool checked = false;
        const Utf8Converter* converter = rules.charsets.forMessage(*message, problem, checked);
        if (options.check)
            checkMessage(*options.check, *message, converter, rules.found, plan);
        if (options.rules)
            applyDecision(decide(*options.rules, *message, rules.uses, rules.random, converter,
                                 plan.validity),
                          plan);
    }
    request.code = options.ack;
    if (plan.fault && (plan.fault->kind == Fault::AE || plan.fault->kind == Fault::AR)) {
        request.code = plan.fault->kind == Fault::AE ? AckCode::Error : AckCode::Reject;
        const std::string code(ackCodeName(request.code));
        // A rule's faults send nothing: an AE or AR fault is --fault's.
        request.error.text = "answered " + code + " on purpose (--fault "
                             + std::to_string(plan.fault->every) + ":" + code + ")";
    } else if (plan.rule && plan.rule->kind == Rule::Acknowledge) {
        applyRule(*plan.rule, request);
    } else if (!plan.rule && plan.validity == Validity::Invalid) {
        request.code = options.rejectInvalid ? AckCode::Reject : AckCode::Error;
        const std::size_t said = std::min(rules.found.size(), options.maxErrors);
        request.findings.assign(rules.found.begin(), rules.found.begin() + std::ptrdiff_t(said));
    } else if (request.code != AckCode::Accept) {
        request.error.text =
            "answered " + std::string(ackCodeName(request.code)) + " as asked (--ack)";
    }
    plan.request = std::move(request);
    return plan;
}

MadeAnswer makeAnswer(const AnswerPlan& plan, const MessageView* message, std::string_view bytes,
                      const std::string& unreadable, std::int64_t number, std::size_t maxBytes,
                      Charsets& charsets)
{
    MadeAnswer made;
    if (!message) {
        made.ack = acknowledgeUnreadable(bytes, unreadable, plan.request);
        return made;
    }
    if (!plan.replies()) {
        made.ack = acknowledge(*message, plan.request, &charsets);
        return made;
    }
    const Rule& rule = *plan.rule;
    AckReply& ack = made.ack;
    ack.readable = true;
    ack.messageType = message->headerField(9);
    ack.messageControlId = message->headerField(10);
    fillReply(ack.text, *rule.reply, *message, {plan.request.time, plan.request.controlId, number},
              charsets);
    made.filled = ack.text.size();
    std::string problem;
    const std::optional<MessageView> reply = MessageView::read(ack.text, problem);
    made.filledType = reply ? reply->headerField(9) : "-";
    if (ack.text.size() > maxBytes) {
        made.tooLarge = "the reply " + rule.replyFile + " fills to "
                        + std::to_string(ack.text.size()) + " bytes, more than --max-bytes "
                        + std::to_string(maxBytes);
        AckRequest reject = plan.request;
        reject.code = AckCode::Reject;
        reject.error = {207, made.tooLarge};
        made.ack = acknowledge(*message, reject, &charsets);
        return made;
    }
    // The reply's own MSA-1 is what it answered, when it has one.
    const std::optional<Acknowledgement> said =
        reply ? readAcknowledgement(*reply) : std::nullopt;
    ack.code = said && !said->code.empty() ? std::string(said->code) : "reply";
    return made;
}
