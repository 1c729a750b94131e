#include "rulecheck.h"

#include "answerplan.h"
#include "exitstatus.h"
#include "inputfiles.h"
#include "messagereader.h"
#include "rules.h"
#include "straybytes.h"
#include "timestamp.h"

#include <algorithm>

namespace {

// What the plan's answer is, as a line says it; sent: its bytes, as the
// listener would send them, or nothing when none would go (a fault that
// sends nothing, an answer MSH-15 withholds).
std::string answerOf(const AnswerPlan& plan, const MessageView& view, std::int64_t number,
                     std::size_t maxBytes, Charsets& charsets, std::string& sent)
{
    const Rule* rule = plan.rule;
    const MadeAnswer made = makeAnswer(plan, &view, view.bytes(), {}, number, maxBytes, charsets);
    const Fault::Kind fault = plan.fault ? plan.fault->kind : Fault::AE;
    if (made.ack.send && fault != Fault::Silence && fault != Fault::Close && fault != Fault::Reset)
        sent = made.ack.text;
    if (rule && rule->kind == Rule::FaultOnPurpose)
        return rule->action;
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

// The line for one message: which rule decides, and its answer; sent: the
// answer's bytes, as answerOf gives them.
std::string decisionLine(const ListenOptions& options, RuleState& rules, const MessageView& view,
                         std::int64_t number, Hl7Clock& clock, std::string& sent)
{
    const AnswerPlan plan =
        planAnswer(&view, number, options, rules,
                   {AckCode::Accept, {}, listenerControlId(number), clock.now(), {}, {}});
    const std::string answer = answerOf(plan, view, number, options.maxBytes, rules.charsets, sent);
    if (plan.fault && !plan.rule)
        return "--fault " + plan.fault->text() + ", before the rules";
    std::string line;
    for (const Rule* delay : plan.delays)
        line += delay->where + ": " + delay->action + ", then ";
    line += plan.rule                            ? plan.rule->where + ": "
            : plan.validity == Validity::Invalid ? std::string("--validate: ")
                                                 : std::string("no rule: ");
    const std::string checked = validityNote(plan);
    return line + answer + (checked.empty() ? "" : " (" + checked + ")");
}

// The files to check, folders expanded, each with whether its answers are
// shown; a name that cannot be expanded is said, and troubled set.
std::vector<std::pair<std::string, bool>> checkedFiles(const ListenOptions& options,
                                                       Console& console, bool& troubled)
{
    std::vector<std::pair<std::string, bool>> files;
    for (const ListenOptions::CheckedFile& given : options.checkFiles) {
        std::vector<std::string> found;
        std::string problem;
        if (!expandInputs(given.name, found, problem)) {
            console.complain(problem);
            troubled = true;
        }
        for (std::string& name : found)
            files.emplace_back(std::move(name), given.preview);
    }
    return files;
}

// The rules' conditions on segments that no version defines, each an
// error here, where the rules are checked (they never match); whether
// there was one.
bool saidUndefinedSegments(const ListenOptions& options, Console& console)
{
    if (!options.rules)
        return false;
    std::string_view lines = options.rules->undefinedSegments();
    const bool any = !lines.empty();
    while (!lines.empty()) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        console.complain(std::string(lines.substr(0, end)));
        lines.remove_prefix(std::min(end + 1, lines.size()));
    }
    return any;
}

// One run of --check-rules: the rules' state and the message count carried
// from file to file, and whether anything went wrong.
struct Checking {
    Checking(const ListenOptions& options, Console& console)
        : options(options)
        , console(console)
    {
    }

    const ListenOptions& options;
    Console& console;
    RuleState rules;
    Hl7Clock clock;
    std::int64_t number = 0;
    bool troubled = false;

    void print(const std::string& text, Show how)
    {
        std::string why;
        if (!console.show(text, how, why)) {
            console.complain("cannot write to standard output: " + why);
            troubled = true;
        }
    }

    // A line for each message of the file (and with preview, its answer).
    void file(const std::string& name, bool preview);
    // The message's line (and with preview, its answer).
    void message(const std::string& head, const std::string& bytes, bool preview);
};

void Checking::file(const std::string& name, bool preview)
{
    InputFile input(name);
    if (!input.isOpen()) {
        console.complain(input.shownName() + ": " + input.problem());
        troubled = true;
        return;
    }
    MessageReader reader([&](char* buffer, std::size_t size) { return input.read(buffer, size); },
                         options.maxBytes);
    std::string bytes;
    std::string problem;
    bool any = false;
    for (MessageReader::Step step; (step = reader.next(bytes, problem)) != MessageReader::Step::End;) {
        // Lines before the first MSH are no part of a message the listener would get.
        if (step == MessageReader::Step::Leading) {
            console.warn(input.shownName() + ": " + leadingText(reader.leading()));
            continue;
        }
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
        if (reader.strays().count > 0)
            console.warn(input.shownName() + ": " + strayText(reader.strays(), "read all the same"));
        message(input.shownName() + " message " + std::to_string(reader.number()) + ": ", bytes,
                preview);
    }
    if (!any) {
        console.complain(input.shownName() + ": no message: no segment begins with MSH");
        troubled = true;
    }
}

void Checking::message(const std::string& head, const std::string& bytes, bool preview)
{
    ++number;
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(bytes, problem);
    if (!view) {
        print(head + "not HL7 (" + problem + "): AR\n", Show::Raw);
        return;
    }
    std::string sent;
    print(head + decisionLine(options, rules, *view, number, clock, sent) + "\n", Show::Raw);
    if (preview && !sent.empty())
        print(sent, Show::Marks);
}

} // namespace

int checkRules(const ListenOptions& options, Console& console)
{
    Checking checking(options, console);
    checking.troubled = saidUndefinedSegments(options, console);
    checking.rules.random.seed(1);
    for (const auto& [name, preview] : checkedFiles(options, console, checking.troubled))
        checking.file(name, preview);
    return checking.troubled ? Trouble : Success;
}
