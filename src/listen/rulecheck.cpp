#include "rulecheck.h"

#include "acknowledge.h"
#include "exitstatus.h"
#include "inputfiles.h"
#include "messages.h"
#include "rules.h"
#include "timestamp.h"

#include <random>

namespace {

// What a rule's answer is, as a line says it.
std::string answerOf(const ListenOptions& options, const Decision& decision,
                     const MessageView& view, std::int64_t number, AckRequest request)
{
    const Rule* rule = decision.rule;
    if (rule && rule->kind == Rule::FaultOnPurpose)
        return rule->action;
    if (rule && rule->kind == Rule::Reply) {
        std::string filled;
        fillReply(filled, *rule->reply, view, {request.time, request.controlId, number});
        std::string problem;
        const std::optional<MessageView> reply = MessageView::read(filled, problem);
        return "reply " + rule->replyFile + " ("
               + std::string(reply ? reply->headerField(9) : "-") + ", "
               + std::to_string(filled.size()) + " bytes"
               + (filled.size() > options.maxBytes ? ", more than --max-bytes: answered AR" : "")
               + ")";
    }
    if (rule && rule->kind == Rule::Acknowledge)
        applyRule(*rule, request);
    const AckReply ack = acknowledge(view, request);
    const std::string text = rule && rule->kind == Rule::Acknowledge && !rule->text.empty()
                                 ? " " + rule->text
                                 : "";
    return ack.send ? ack.code + text : "no answer (" + ack.code + " withheld, as MSH-15 asks)";
}

} // namespace

int checkRules(const ListenOptions& options, Console& console)
{
    std::vector<std::int64_t> uses;
    std::mt19937 random{1};
    Hl7Clock clock;
    std::int64_t number = 0;
    bool troubled = false;
    std::string problem;
    std::vector<std::string> files;
    for (const std::string& name : options.checkFiles)
        if (!expandInputs(name, files, problem)) {
            console.complain(problem);
            troubled = true;
        }
    const auto print = [&](const std::string& line) {
        std::string why;
        if (!console.show(line + "\n", Show::Raw, why)) {
            console.complain("cannot write to standard output: " + why);
            troubled = true;
        }
    };
    for (const std::string& name : files) {
        InputFile input(name);
        if (!input.isOpen()) {
            console.complain(input.shownName() + ": " + input.problem());
            troubled = true;
            continue;
        }
        MessageReader reader([&](char* buffer, std::size_t size) { return input.read(buffer, size); },
                             options.maxBytes);
        std::string bytes;
        bool any = false;
        for (MessageReader::Step step; (step = reader.next(bytes, problem)) != MessageReader::Step::End;) {
            any = true;
            if (step != MessageReader::Step::Message) {
                console.complain(input.shownName() + ": " + problem);
                troubled = true;
                if (step == MessageReader::Step::Failed)
                    break;
                continue;
            }
            ++number;
            const std::string head =
                input.shownName() + " message " + std::to_string(reader.number()) + ": ";
            const std::optional<MessageView> view = MessageView::read(bytes, problem);
            if (!view) {
                print(head + "not HL7 (" + problem + "): AR");
                continue;
            }
            AckRequest request{options.ack, {}, "OL" + std::to_string(number), clock.now(), {}};
            if (const Fault* fault = options.faultFor(number)) {
                print(head + "--fault every " + std::to_string(fault->every)
                      + " goes before the rules");
                continue;
            }
            const Decision decision = options.rules
                                          ? decide(*options.rules, *view, uses, random)
                                          : Decision{};
            std::string line = head;
            for (const Rule* delay : decision.delays)
                line += delay->where + ": " + delay->action + ", then ";
            line += decision.rule ? decision.rule->where + ": " : std::string("no rule: ");
            print(line + answerOf(options, decision, *view, number, request));
        }
        if (!any) {
            console.complain(input.shownName() + ": no message: no segment begins with MSH");
            troubled = true;
        }
    }
    return troubled ? Trouble : Success;
}
