#include "rulecheck.h"

#include "answerplan.h"
#include "exitstatus.h"
#include "inputfiles.h"
#include "messagereader.h"
#include "rules.h"
#include "straybytes.h"
#include "timestamp.h"


namespace {

// What the plan's answer is, as a line says it.
std::string answerOf(const AnswerPlan& plan, const MessageView& view, std::int64_t number,
                     std::size_t maxBytes)
{
    const Rule* rule = plan.rule;
    if (rule && rule->kind == Rule::FaultOnPurpose)
        return rule->action;
    const MadeAnswer made = makeAnswer(plan, &view, view.bytes(), {}, number, maxBytes);
    if (plan.replies())
        return "reply " + rule->replyFile + " (" + made.filledType + ", "
               + std::to_string(made.filled) + " bytes"
               + (made.tooLarge.empty() ? "" : ", more than --max-bytes: answered AR") + ")";
    const AckReply& ack = made.ack;
    const std::string text = rule && rule->kind == Rule::Acknowledge && !rule->text.empty()
                                 ? " " + rule->text
                                 : "";
    return ack.send ? ack.code + text : "no answer (" + ack.code + " withheld, as MSH-15 asks)";
}

// The line for one message: which rule decides, and its answer.
std::string decisionLine(const ListenOptions& options, RuleState& rules, const MessageView& view,
                         std::int64_t number, Hl7Clock& clock)
{
    const AnswerPlan plan = planAnswer(&view, number, options, rules,
                                       {AckCode::Accept, {}, listenerControlId(number), clock.now(), {}});
    if (plan.fault && !plan.rule)
        return "--fault " + plan.fault->text() + ", before the rules";
    std::string line;
    for (const Rule* delay : plan.delays)
        line += delay->where + ": " + delay->action + ", then ";
    line += plan.rule ? plan.rule->where + ": " : std::string("no rule: ");
    return line + answerOf(plan, view, number, options.maxBytes);
}

} // namespace

int checkRules(const ListenOptions& options, Console& console)
{
    RuleState rules;
    rules.random.seed(1);
    Hl7Clock clock;
    std::int64_t number = 0;
    bool troubled = false;
    std::string problem;
    // A segment no version defines never matches: an error here, where
    // the rules are checked.
    if (options.rules)
        for (std::string_view lines = options.rules->undefinedSegments(); !lines.empty();) {
            const std::size_t end = lines.find('\n');
            console.complain(std::string(lines.substr(0, end)));
            lines.remove_prefix(end + 1);
            troubled = true;
        }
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
            const bool outside = step == MessageReader::Step::Outside;
            any = any || !outside; // bytes between a capture's frames are no message
            if (step != MessageReader::Step::Message) {
                console.complain(input.shownName() + ": "
                                 + (outside ? outsideText(reader.outside()) : problem));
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
            print(head + decisionLine(options, rules, *view, number, clock));
        }
        if (!any) {
            console.complain(input.shownName() + ": no message: no segment begins with MSH");
            troubled = true;
        }
    }
    return troubled ? Trouble : Success;
}
