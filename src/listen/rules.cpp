#include "rules.h"

#include "charset.h"
#include "escapes.h"
#include "linereader.h"
#include "messagecharset.h"
#include "messagereader.h"
#include "segmentnames.h"
#include "units.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// An acknowledgement's text as it goes out: one written whole in double
// quotes (to hold " #" or a comma) without them, \" and \\ inside read as
// the character they stand for; any other text as it stands.
std::string unquoted(const std::string& text)
{
    std::size_t at = 0;
    std::string out;
    if (text.empty() || text.front() != '"' || !readQuotedValue(text, at, out) || at != text.size())
        return text; // two quoted parts, or a quote left bare: as written
    return out;
}

// The action's word and the rest of the line after it; the column of
// each.
bool readAction(LineReader& reader, std::string& word, std::string& rest, std::size_t& wordAt,
                std::size_t& restAt)
{
    reader.skipSpace();
    if (reader.atEnd())
        return reader.fail(reader.position(),
                           "an action after the conditions: AA, AE, AR, reply, fault or delay");
    wordAt = reader.position();
    word = reader.word();
    reader.skipSpace();
    restAt = reader.position();
    rest = reader.rest();
    return true;
}

// "times N" at the end of the rest: taken off, N in times.
bool takeTimes(std::string& rest, std::int64_t& times)
{
    const std::size_t space = rest.find_last_of(" \t");
    if (space == std::string::npos)
        return true;
    const std::string count = rest.substr(space + 1);
    std::size_t before = space;
    while (before > 0 && isSpace(rest[before - 1]))
        --before;
    const std::size_t wordStart = rest.find_last_of(" \t", before - 1) == std::string::npos
                                      ? 0
                                      : rest.find_last_of(" \t", before - 1) + 1;
    if (lower(rest.substr(wordStart, before - wordStart)) != "times")
        return true;
    if (count.empty() || count.size() > 9
        || !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; })
        || std::stoll(count) < 1)
        return false;
    times = std::stoll(count);
    rest.erase(wordStart);
    while (!rest.empty() && isSpace(rest.back()))
        rest.pop_back();
    return true;
}

// A reply rule's template, read from its file (relative to the rules
// file's folder): what is wrong with it, or nothing.
std::string readReply(Rule& rule, const std::string& file, const std::string& folder,
                      const ReadFile& read)
{
    rule.kind = Rule::Reply;
    rule.replyFile = file;
    const std::string path = file.starts_with('/') || folder.empty() ? file : folder + "/" + file;
    std::string bytes;
    std::string problem;
    if (!read(path, bytes, problem))
        return "the reply " + path + ": " + problem;
    const SplitMessages split = splitMessages(bytes);
    if (!split.problem.empty())
        return "the reply " + path + " is not HL7: " + split.problem;
    if (split.messages.size() != 1)
        return "the reply " + path + " holds " + std::to_string(split.messages.size())
               + " messages; a reply is one";
    std::optional<MessageTemplate> made =
        MessageTemplate::parse(split.messages.front(), replyNames(), problem);
    if (!made)
        return "the reply " + path + ", " + problem;
    rule.reply = std::make_shared<const MessageTemplate>(std::move(*made));
    return {};
}

// A fault rule's kind: false for a word that names none.
bool readFault(Rule& rule, const std::string& word)
{
    static const std::pair<const char*, Fault::Kind> kinds[] = {{"silence", Fault::Silence},
                                                                {"close", Fault::Close},
                                                                {"reset", Fault::Reset},
                                                                {"split", Fault::Split}};
    const auto found = std::find_if(std::begin(kinds), std::end(kinds),
                                    [&](const auto& kind) { return lower(word) == kind.first; });
    if (found == std::end(kinds))
        return false;
    rule.kind = Rule::FaultOnPurpose;
    rule.fault = {0, found->second};
    return true;
}

// The rule's action from its word and the rest of its line: false for a
// word that is no action, or, with failed, a reply that cannot be read;
// expected says what should have followed the word, when something else did.
bool readRuleAction(Rule& rule, const std::string& word, const std::string& rest,
                    const std::string& folder, const ReadFile& read, const char*& expected,
                    std::string& failed)
{
    const std::string action = lower(word);
    std::string upper = word;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (const std::optional<AckCode> code = ackCodeNamed(upper)) {
        rule.kind = Rule::Acknowledge;
        rule.code = *code;
        rule.text = unquoted(rest);
    } else if (action == "reply") {
        if (rest.empty())
            expected = "the reply's file after 'reply'";
        else if (failed = readReply(rule, rest, folder, read); !failed.empty())
            return false;
    } else if (action == "fault") {
        if (!readFault(rule, rest))
            expected = "silence, close, reset or split after 'fault'";
    } else if (action == "delay") {
        rule.kind = Rule::Delay;
        if (!delayRange(rest, rule.delayMinMs, rule.delayMaxMs))
            expected = "milliseconds MS or MIN-MAX (or 2s, 1s-3s), up to 3600000 ms, after 'delay'";
    } else {
        return false;
    }
    return true;
}

} // namespace

const TemplateNames& replyNames()
{
    static const TemplateNames names{{"now", "control", "seq"}, true};
    return names;
}

bool Rules::addFile(std::string_view text, const std::string& file, const std::string& folder,
                    const ReadFile& read, std::string& problem)
{
    bool good = true;
    forEachRuleLine(text, [&](int number, std::string_view line) {
        good = add(line, file + ":" + std::to_string(number), folder, read, problem);
        return good;
    });
    return good;
}

bool Rules::addRule(std::string_view text, int number, const ReadFile& read, std::string& problem)
{
    return add(text, "--rule " + std::to_string(number), "", read, problem);
}

bool Rules::add(std::string_view line, const std::string& where, const std::string& folder,
                const ReadFile& read, std::string& problem)
{
    Rule rule;
    rule.where = where;
    LineReader reader(withoutComment(line));
    std::string word;
    std::string rest;
    std::size_t wordAt = 0;
    std::size_t restAt = 0;
    const auto bad = [&](const std::string& text) {
        problem = where + ": " + text;
        return false;
    };
    // valid and invalid, in any case, stand among the conditions; once.
    std::size_t twiceAt = 0;
    const auto validity = [&](std::string_view written) {
        const std::string word = lower(written);
        if (word != "valid" && word != "invalid")
            return false;
        const Validity said = word == "valid" ? Validity::Valid : Validity::Invalid;
        if (rule.validity != Validity::Any && rule.validity != said && twiceAt == 0)
            twiceAt = reader.position() + 1;
        rule.validity = said;
        return true;
    };
    if (!reader.conditions(rule.conditions, validity)
        || (twiceAt > 0 && !reader.fail(twiceAt - 1, "valid or invalid, not both"))
        || !readAction(reader, word, rest, wordAt, restAt))
        return bad(reader.problem());
    if (!takeTimes(rest, rule.times)) {
        reader.fail(restAt, "a whole number from 1 up after 'times'");
        return bad(reader.problem());
    }
    rule.action = word + (rest.empty() ? "" : " " + rest);
    const char* expected = nullptr;
    std::string failed;
    if (!readRuleAction(rule, word, rest, folder, read, expected, failed)) {
        if (!failed.empty())
            return bad(failed);
        reader.fail(wordAt, "an action: AA, AE, AR, reply, fault or delay, not '" + word + "'");
        return bad(reader.problem());
    }
    if (expected) {
        reader.fail(restAt, expected);
        return bad(reader.problem());
    }
    for (const Condition& condition : rule.conditions)
        if (const std::string text = undefinedSegmentText(condition.path.segment); !text.empty())
            undefined += where + ": " + condition.text + ": " + text + "\n";
    rules.push_back(std::move(rule));
    return true;
}

Decision decide(const Rules& rules, const MessageView& message, std::vector<std::int64_t>& uses,
                std::mt19937& random, const Utf8Converter* converter, Validity found)
{
    Decision decision;
    uses.resize(rules.list().size());
    for (std::size_t i = 0; i < rules.list().size(); ++i) {
        const Rule& rule = rules.list()[i];
        if (rule.times > 0 && uses[i] >= rule.times)
            continue;
        if (rule.validity != Validity::Any && rule.validity != found)
            continue;
        if (!allHold(rule.conditions, message, converter))
            continue;
        ++uses[i];
        if (rule.kind == Rule::Delay) {
            std::uniform_int_distribution<int> pick(rule.delayMinMs, rule.delayMaxMs);
            decision.delayMs = std::max(decision.delayMs, 0) + pick(random);
            decision.delays.push_back(&rule);
            continue;
        }
        decision.rule = &rule;
        break;
    }
    return decision;
}

namespace {

// The template filled: values of the message copied into the reply's
// separators (into its set by values, when it differs), the template's own
// text as it stands (into the message's set by text, when that differs).
void fillValues(std::string& out, const MessageTemplate& reply, const MessageView& message,
                const ReplyValues& values, const SetChange* valuesChange,
                const SetChange* textChange)
{
    const Separators& to = reply.separators();
    const Separators& from = message.separators();
    const auto slot = [&](std::string& into, const TemplateSlot& slot) {
        if (slot.kind == TemplateSlot::Name) {
            into += slot.name == "now"       ? escaped(values.now, to)
                    : slot.name == "control" ? escaped(values.control, to)
                                             : std::to_string(values.seq);
            return;
        }
        const FieldValue value = message.at(slot.path);
        if (!value.present())
            return;
        if (slot.path.field == 0)
            appendSegmentRecoded(into, value.raw, from, to, valuesChange);
        else if (slot.path.segment == "MSH" && slot.path.field <= 2)
            appendEscaped(into, value.raw, to); // the separators, as text
        else
            appendRecoded(into, value.raw, from, to, valuesChange);
    };
    if (!textChange)
        return reply.fill(out, slot);
    reply.fill(out, slot, [&](std::string& into, std::string_view text) {
        if (allAscii(text))
            into += text;
        else
            textChange->append(into, text);
    });
}

// The message's MSH-18, every repetition, given to a reply whose own is
// empty: the reply is written in the message's set, and says so. A header
// that does not read as an MSH segment (S as the field separator makes
// "MSH" a segment "M") is left as it is.
void giveCharset(std::string& reply, const MessageView& message, const Separators& to)
{
    std::string problem;
    const MessageView before = MessageView::read(reply, problem).value_or(MessageView());
    if (before.segments().empty() || before.segments().front().name() != "MSH"
        || !before.headerField(18).empty() || !setValue(reply, {"MSH", 1, 18}, {}, problem))
        return;
    const std::optional<MessageView> view = MessageView::read(reply, problem);
    const std::optional<std::string_view> field =
        view ? view->field(view->segments().front(), 18) : std::nullopt;
    if (!field)
        return;
    std::string charset;
    appendRecoded(charset, message.headerField(18), message.separators(), to);
    reply.insert(std::size_t(field->data() - reply.data()), charset);
}

} // namespace

void fillReply(std::string& out, const MessageTemplate& reply, const MessageView& message,
               const ReplyValues& values, Charsets& charsets)
{
    // A template in ASCII that names no set, for a message that names none:
    // the reply is in the message's set as the values' bytes stand.
    const std::string_view messageSet = message.headerField(18);
    if (reply.charset().empty() && reply.asciiText() && messageSet.empty())
        return fillValues(out, reply, message, values, nullptr, nullptr);
    std::string problem;
    bool checked = false;
    const Utf8Converter* inMessage = charsets.forMessage(message, problem, checked);
    // A template that names its set answers in it: the values go into it.
    if (!reply.charset().empty()) {
        const Utf8Converter* inReply = charsets.named(reply.charset(), problem);
        if (!inMessage || !inReply || inMessage->sameSet(*inReply))
            return fillValues(out, reply, message, values, nullptr, nullptr);
        const SetChange change{*inMessage, *inReply};
        return fillValues(out, reply, message, values, &change, nullptr);
    }
    // One that names none answers in the message's: its own text goes into
    // it, and its MSH-18 is the message's.
    const Utf8Converter* inTemplate =
        reply.asciiText() ? nullptr : charsets.named(reply.textCharset(), problem);
    std::optional<SetChange> change;
    if (inTemplate && inMessage && !inTemplate->sameSet(*inMessage))
        change.emplace(SetChange{*inTemplate, *inMessage});
    if (messageSet.empty())
        return fillValues(out, reply, message, values, nullptr, change ? &*change : nullptr);
    std::string filled;
    fillValues(filled, reply, message, values, nullptr, change ? &*change : nullptr);
    giveCharset(filled, message, reply.separators());
    out += filled;
}
