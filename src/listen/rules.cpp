#include "rules.h"

#include "charset.h"
#include "escapes.h"
#include "messagecharset.h"
#include "messagereader.h"
#include "segmentnames.h"
#include "segments.h"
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

// The rule without its trailing comment: a '#' after white space, outside
// double quotes, begins one ("* AE not here  # the retry test"); a '#'
// within a word (MSH-10~#1) or a quoted value is the rule's own.
std::string_view withoutComment(std::string_view line)
{
    bool quoted = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (quoted && line[at] == '\\' && at + 1 < line.size())
            ++at; // \" and \\ inside quotes
        else if (line[at] == '"')
            quoted = !quoted;
        else if (line[at] == '#' && !quoted && at > 0 && isSpace(line[at - 1]))
            return line.substr(0, at);
    }
    return line;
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

// Reads one rule's line from left to right, keeping the column for the
// problem.
class RuleReader {
public:
    RuleReader(std::string_view line, std::string& problem)
        : line(line)
        , problem(problem)
    {
    }

    // A condition's value, bare or in double quotes, appended to written.
    bool value(std::string& written)
    {
        if (at < line.size() && line[at] == '"') {
            const std::size_t quote = at;
            return readQuotedValue(line, at, written)
                   || fail(quote, "a closing '\"' for the value begun here");
        }
        while (at < line.size() && !isSpace(line[at]) && line[at] != ',' && line[at] != '"')
            written += line[at++];
        if (at < line.size() && line[at] == '"')
            return fail(at, "a value with a quote in it written in double quotes");
        return true;
    }

    bool conditions(std::vector<Condition>& out, Validity& validity)
    {
        skipSpace();
        if (at < line.size() && line[at] == '*' && (at + 1 == line.size() || isSpace(line[at + 1]))) {
            ++at;
            return true;
        }
        for (;;) {
            const std::size_t begin = at;
            if (std::optional<Validity> word = validityWord()) {
                if (validity != Validity::Any && validity != *word)
                    return fail(begin, "valid or invalid, not both");
                validity = *word;
            } else if (!condition(out)) {
                return false;
            }
            if (at < line.size() && line[at] == ',') {
                ++at;
                continue;
            }
            if (at < line.size() && !isSpace(line[at]))
                return fail(at, "',' or white space after the condition");
            return true;
        }
    }

    // The words valid and invalid (in any case), as a whole condition,
    // taken; nothing, and nothing taken, for anything else.
    std::optional<Validity> validityWord()
    {
        std::size_t end = at;
        while (end < line.size() && !isSpace(line[end]) && line[end] != ',')
            ++end;
        const std::string word = lower(line.substr(at, end - at));
        if (word != "valid" && word != "invalid")
            return std::nullopt;
        at = end;
        return word == "valid" ? Validity::Valid : Validity::Invalid;
    }

    // One condition on a path, appended to out.
    bool condition(std::vector<Condition>& out)
    {
        const std::size_t begin = at;
        // The path (its brackets may hold spaces and commas) and its
        // operator.
        at = begin + fieldPathLength(line.substr(begin), "=!~ \t,");
        if (at == line.size() || isSpace(line[at]) || line[at] == ',')
            return fail(begin, "a condition: PATH=VALUE, PATH!=VALUE, PATH~REGEX, "
                               "PATH~*REGEX, valid, invalid or *");
        std::string written(line.substr(begin, at - begin));
        if (line[at] == '!') {
            if (at + 1 >= line.size() || line[at + 1] != '=')
                return fail(at, "'!=' after the path");
            written += "!=";
            at += 2;
        } else if (line.substr(at, 2) == "~*") {
            written += "~*";
            at += 2;
        } else {
            written += line[at++];
        }
        if (!value(written))
            return false;
        std::string why;
        std::optional<Condition> condition = parseCondition(written, why);
        if (!condition)
            return fail(begin, "a condition (" + why + ")");
        out.push_back(std::move(*condition));
        return true;
    }

    // The action's word and the rest of the line after it; the column of
    // each.
    bool action(std::string& word, std::string& rest, std::size_t& restAt)
    {
        skipSpace();
        if (at == line.size())
            return fail(at, "an action after the conditions: AA, AE, AR, reply, fault or delay");
        wordAt = at;
        while (at < line.size() && !isSpace(line[at]))
            word += line[at++];
        skipSpace();
        restAt = at;
        rest = std::string(line.substr(at));
        while (!rest.empty() && isSpace(rest.back()))
            rest.pop_back();
        return true;
    }

    bool fail(std::size_t column, const std::string& expected)
    {
        problem = "column " + std::to_string(column + 1) + ": expected " + expected;
        return false;
    }

    std::size_t wordColumn() const { return wordAt; }

private:
    void skipSpace()
    {
        while (at < line.size() && isSpace(line[at]))
            ++at;
    }

    std::string_view line;
    std::string& problem;
    std::size_t at = 0;
    std::size_t wordAt = 0;
};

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

} // namespace

const TemplateNames& replyNames()
{
    static const TemplateNames names{{"now", "control", "seq"}, true};
    return names;
}

bool Rules::addFile(std::string_view text, const std::string& file, const std::string& folder,
                    const ReadFile& read, std::string& problem)
{
    std::size_t number = 0;
    bool good = true;
    forEachSegment(text, [&](std::string_view line) {
        ++number;
        std::string_view trimmed = line;
        while (!trimmed.empty() && isSpace(trimmed.front()))
            trimmed.remove_prefix(1);
        if (trimmed.empty() || trimmed.front() == '#')
            return true;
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
    std::string why;
    RuleReader reader(withoutComment(line), why);
    std::string word;
    std::string rest;
    std::size_t restAt = 0;
    const auto bad = [&](const std::string& text) {
        problem = where + ": " + text;
        return false;
    };
    if (!reader.conditions(rule.conditions, rule.validity) || !reader.action(word, rest, restAt))
        return bad(why);
    if (!takeTimes(rest, rule.times)) {
        reader.fail(restAt, "a whole number from 1 up after 'times'");
        return bad(why);
    }
    rule.action = word + (rest.empty() ? "" : " " + rest);
    const std::string action = lower(word);
    std::string upper = word;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const char* expected = nullptr;
    if (const std::optional<AckCode> code = ackCodeNamed(upper)) {
        rule.kind = Rule::Acknowledge;
        rule.code = *code;
        rule.text = unquoted(rest);
    } else if (action == "reply") {
        if (rest.empty())
            expected = "the reply's file after 'reply'";
        else if (std::string failed = readReply(rule, rest, folder, read); !failed.empty())
            return bad(failed);
    } else if (action == "fault") {
        if (!readFault(rule, rest))
            expected = "silence, close, reset or split after 'fault'";
    } else if (action == "delay") {
        rule.kind = Rule::Delay;
        if (!delayRange(rest, rule.delayMinMs, rule.delayMaxMs))
            expected = "milliseconds MS or MIN-MAX (or 2s, 1s-3s), up to 3600000 ms, after 'delay'";
    } else {
        reader.fail(reader.wordColumn(), "an action: AA, AE, AR, reply, fault or delay, not '"
                                             + word + "'");
        return bad(why);
    }
    if (expected) {
        reader.fail(restAt, expected);
        return bad(why);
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
