#include "profile.h"

#include "condition.h"
#include "definitions.h"
#include "linereader.h"
#include "segmentnames.h"
#include "segments.h"
#include "valuetest.h"

#include <algorithm>
#include <cctype>
#include <charconv>

struct Profile::Line {
    enum Check { Required, Forbidden, Equals, OneOf, Matches, MaxLength };
    int number = 0;
    FieldPath path;
    // The path's segment and its bracket alone: which segments it chooses.
    FieldPath segmentPath;
    Check check = Required;
    std::vector<std::string> values; // Equals (one), OneOf
    std::string valuesText;          // as a finding shows them: "M,F"
    ValueTest pattern;               // Matches
    std::size_t maxLength = 0;
    // Required of a segment's path, or of a field's that ends at its
    // bracket of several: one at least.
    bool oneAtLeast = false;
    // When's conditions: of the whole message, of each segment the path
    // chooses, of each repetition of its field.
    std::vector<Condition> whole;
    std::vector<Condition> inSegment;
    std::vector<Condition> inRepetition;
    Finding::Severity severity = Finding::Severity::Error;
};

Profile::Profile() = default;
Profile::Profile(const Profile&) = default;
Profile::Profile(Profile&&) noexcept = default;
Profile& Profile::operator=(const Profile&) = default;
Profile& Profile::operator=(Profile&&) noexcept = default;
Profile::~Profile() = default;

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

// Digits alone, one at least.
bool allDigits(std::string_view text)
{
    return !text.empty()
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

enum class Scope { Whole, Segment, Repetition };

// Where a condition of when is checked, for the path of its line: in each
// segment the path chooses when both choose among the segments of one name,
// in each repetition when both choose among the repetitions of one field of
// the same segment as well, else once for the whole message.
Scope scopeOf(const FieldPath& path, const FieldPath& condition)
{
    if (condition.segment != path.segment)
        return Scope::Whole;
    const bool eachSegment =
        path.occurrence == FieldPath::Every && condition.occurrence == FieldPath::Every;
    const bool sameSegment = eachSegment || (path.occurrence == condition.occurrence);
    if (sameSegment && path.field != 0 && condition.field == path.field
        && path.repetition == FieldPath::Every && condition.repetition == FieldPath::Every)
        return Scope::Repetition;
    return eachSegment ? Scope::Segment : Scope::Whole;
}

} // namespace

// One line of a profile read from left to right, into a Line or a table;
// problem says "NAME:LINE:COLUMN: what was expected" when it is bad.
struct Profile::LineReading {
    LineReader reader;
    const std::string& name;
    int number;
    std::string& problem;

    bool bad(std::size_t column, const std::string& text)
    {
        problem = name + ":" + std::to_string(number) + ":" + std::to_string(column) + ": " + text;
        return false;
    }
    bool badRead() { return bad(reader.failedColumn(), reader.expected()); }
    bool failAt(std::size_t at, const std::string& expected)
    {
        reader.fail(at, expected);
        return badRead();
    }

    bool read(Profile& profile)
    {
        reader.skipSpace();
        const std::string_view ahead = reader.ahead();
        const std::string_view first = ahead.substr(0, ahead.find_first_of(" \t"));
        if (lower(first) == "table") {
            reader.advance(first.size());
            return readTable(profile);
        }
        Line line;
        line.number = number;
        if (!readPath(line) || !readCheck(line) || !readTail(line))
            return false;
        profile.lines.push_back(std::move(line));
        return true;
    }

    // "table NNNN VALUES"
    bool readTable(Profile& profile)
    {
        reader.skipSpace();
        const std::size_t at = reader.position();
        const std::string_view table = reader.word();
        if (table.size() != 4 || !allDigits(table))
            return failAt(at, "a table's number of four digits after 'table' (0001)");
        reader.skipSpace();
        std::vector<std::string> values;
        std::string shown;
        if (!readList(values, shown, "the table's number"))
            return false;
        reader.skipSpace();
        if (!reader.atEnd())
            return failAt(reader.position(), "nothing more after the table's values");
        profile.tables[std::string(table)] = std::move(values);
        return true;
    }

    // A field's path or a segment's name, which may end at white space or
    // at the check '='.
    bool readPath(Line& line)
    {
        const std::size_t begin = reader.position();
        std::size_t used = 0;
        std::string why;
        const std::optional<FieldPath> path =
            readFieldPath(reader.ahead(), " \t=", used, why, PathForm::Several);
        if (!path) {
            // "column N: why", N within the path.
            std::size_t column = 1;
            const std::size_t colon = why.find(": ");
            if (why.starts_with("column ") && colon != std::string::npos) {
                std::from_chars(why.data() + 7, why.data() + colon, column);
                why.erase(0, colon + 2);
            }
            return bad(begin + column, why);
        }
        reader.advance(used);
        line.path = *path;
        line.segmentPath.segment = path->segment;
        line.segmentPath.occurrence = path->occurrence;
        line.segmentPath.segmentFilter = path->segmentFilter;
        return true;
    }

    bool readCheck(Line& line)
    {
        static const std::string checks =
            "a check: required, forbidden, = VALUE, one-of LIST, matches REGEX or max-length N";
        reader.skipSpace();
        const std::size_t at = reader.position();
        const bool equals = reader.ahead().starts_with('=');
        const std::string_view word = equals ? reader.ahead().substr(0, 1) : reader.word();
        const std::string check = lower(word);
        if (check == "required" || check == "forbidden") {
            line.check = check == "required" ? Line::Required : Line::Forbidden;
            line.oneAtLeast =
                line.check == Line::Required
                && (line.path.field == 0
                    || (line.path.component == 0 && line.path.repetition == FieldPath::Every));
            return true;
        }
        if (word.empty())
            return failAt(at, checks + " after the path");
        if (!equals && check != "one-of" && check != "matches" && check != "max-length")
            return failAt(at, checks + ", not '" + std::string(word) + "'");
        if (line.path.field == 0)
            return failAt(at, "required or forbidden after a segment's name, not '"
                                  + std::string(word) + "': a segment has no value to compare");
        if (equals) {
            reader.advance(1);
            line.check = Line::Equals;
            return readValue(line);
        }
        reader.skipSpace();
        if (check == "one-of") {
            line.check = Line::OneOf;
            return readList(line.values, line.valuesText, "'one-of'") && spaceAfter();
        }
        return check == "matches" ? readPattern(line) : readLength(line);
    }

    // White space or the end after a value: not "A"B.
    bool spaceAfter()
    {
        return reader.atEnd() || isSpace(reader.ahead().front())
               || failAt(reader.position(), "white space after the value");
    }

    bool readValue(Line& line)
    {
        reader.skipSpace();
        const std::size_t at = reader.position();
        std::string value;
        if (reader.ahead().starts_with('='))
            return failAt(at,
                          "a value after '=' (one that begins with '=' in double quotes: \"=A\")");
        if (!reader.value(value, false))
            return badRead();
        if (value.empty())
            return failAt(at, "a value after '='");
        line.values = {value};
        line.valuesText = value;
        return spaceAfter();
    }

    // Values parted by commas: "M,F,O", "A B","C".
    bool readList(std::vector<std::string>& values, std::string& shown, const std::string& after)
    {
        for (;;) {
            const std::size_t at = reader.position();
            std::string value;
            if (!reader.value(value, true))
                return badRead();
            // A space after a comma ends the list ("M, F"): say how to part.
            const bool spaced = reader.ahead().starts_with(' ') || reader.ahead().starts_with('\t');
            if (value.empty())
                return failAt(at, values.empty() ? "values parted by commas after " + after
                                  : spaced       ? "a value after ',' (values are parted by "
                                                   "commas alone, M,F, or quoted: \"A B\",C)"
                                                 : "a value after ','");
            shown += (values.empty() ? "" : ",") + value;
            values.push_back(std::move(value));
            if (!reader.ahead().starts_with(','))
                return true;
            reader.advance(1);
        }
    }

    bool readPattern(Line& line)
    {
        const std::size_t at = reader.position();
        const bool quoted = reader.ahead().starts_with('"');
        std::string pattern;
        if (!reader.value(pattern, false))
            return badRead();
        if (pattern.empty())
            return failAt(at, "a regular expression after 'matches'");
        line.check = Line::Matches;
        line.pattern.kind = ValueTest::Matches;
        line.pattern.value = pattern;
        std::string why;
        std::size_t where = 0;
        if (!prepareTest(line.pattern, why, where)) {
            const std::string words = "not a regular expression: ";
            if (why.starts_with(words))
                why.erase(0, words.size());
            return failAt(at + (quoted ? 1 : 0) + std::min(where, pattern.size()),
                          "a regular expression after 'matches', not '" + pattern + "' (" + why
                              + ")");
        }
        return spaceAfter();
    }

    bool readLength(Line& line)
    {
        const std::size_t at = reader.position();
        const std::string_view digits = reader.word();
        if (digits.size() > 9 || !allDigits(digits) || std::stoul(std::string(digits)) == 0)
            return failAt(at, "a whole number from 1 to 999999999 after 'max-length'");
        line.check = Line::MaxLength;
        line.maxLength = std::stoul(std::string(digits));
        return true;
    }

    // Maybe "when" and conditions, maybe "warning", then the end.
    bool readTail(Line& line)
    {
        reader.skipSpace();
        if (reader.atEnd())
            return true;
        std::size_t at = reader.position();
        std::string_view word = reader.word();
        if (lower(word) == "when") {
            reader.skipSpace();
            const std::size_t conditionsAt = reader.position();
            std::vector<Condition> conditions;
            if (!reader.conditions(conditions))
                return badRead();
            if (conditions.empty())
                return failAt(conditionsAt, "a condition after 'when' ('*' is no condition here)");
            if (!place(line, conditions, conditionsAt))
                return false;
            reader.skipSpace();
            if (reader.atEnd())
                return true;
            at = reader.position();
            word = reader.word();
            if (lower(word) != "warning")
                return failAt(at, "'warning' or the end of the line after the conditions, not '"
                                      + std::string(word) + "'");
        } else if (lower(word) != "warning") {
            return failAt(at, "'when', 'warning' or the end of the line after the check, not '"
                                  + std::string(word) + "'");
        }
        line.severity = Finding::Severity::Warning;
        reader.skipSpace();
        return reader.atEnd() || failAt(reader.position(), "nothing after 'warning'");
    }

    // The conditions by where each is checked. A path that asks for one at
    // least counts what it chooses: a condition on each of them cannot say
    // which ones count, and goes in the path's bracket instead.
    bool place(Line& line, std::vector<Condition>& conditions, std::size_t at)
    {
        for (Condition& condition : conditions) {
            const Scope scope = scopeOf(line.path, condition.path);
            (scope == Scope::Whole     ? line.whole
             : scope == Scope::Segment ? line.inSegment
                                       : line.inRepetition)
                .push_back(std::move(condition));
        }
        const bool counted =
            line.path.field == 0 ? !line.inSegment.empty() : !line.inRepetition.empty();
        if (line.oneAtLeast && counted)
            return failAt(at, "the condition in the path's bracket (" + line.path.text()
                                  + " required asks for one at least, not for each)");
        return true;
    }
};

namespace {

// What is doubtful of a path of a good line: a segment no version defines
// (a misspelling most likely: PDI for PID), or a field past the last of
// its segment in every version (PID-99); empty when nothing is.
std::string doubtOf(const FieldPath& path)
{
    if (std::string text = undefinedSegmentText(path.segment); !text.empty())
        return text;
    const Definitions& defs = Definitions::builtIn();
    const int number = defs.segmentNumber(path.segment);
    if (number < 0 || path.field == 0)
        return {};
    std::size_t most = 0;
    for (std::size_t v = 0; v < defs.versions().size(); ++v)
        if (const Definitions::Segment* segment = defs.segment(int(v), number))
            most = std::max(most, segment->fields.size());
    if (std::size_t(path.field) <= most)
        return {};
    return "no HL7 version gives " + path.segment + " a field " + std::to_string(path.field) + " ("
           + std::to_string(most) + " at most)";
}

} // namespace

// The doubts of a line read good, "NAME:LINE:COLUMN: what" a line each: of
// its path, and of its conditions' paths.
void Profile::doubt(const Line& line, std::string_view text, const std::string& name,
                    std::string& doubts)
{
    const auto say = [&](std::size_t at, const std::string& what, const std::string& why) {
        if (!why.empty())
            doubts += name + ":" + std::to_string(line.number) + ":" + std::to_string(at + 1) + ": "
                      + what + ": " + why + "\n";
    };
    say(std::min(text.find_first_not_of(" \t"), text.size()), line.path.text(), doubtOf(line.path));
    for (const std::vector<Condition>* conditions :
         {&line.whole, &line.inSegment, &line.inRepetition})
        for (const Condition& condition : *conditions)
            say(std::min(text.find(condition.text), text.size()), condition.text,
                doubtOf(condition.path));
}

std::optional<Profile> Profile::parse(std::string_view text, const std::string& name,
                                      std::string& problem, std::string* doubts)
{
    Profile profile;
    profile.name = name;
    problem.clear();
    // Every bad line, as a compiler says every error: a line's problem
    // ends with it, and the next line is read afresh.
    forEachRuleLine(text, [&](int number, std::string_view line) {
        std::string said;
        LineReading reading{LineReader(line), name, number, said};
        const std::size_t before = profile.lines.size();
        if (!reading.read(profile))
            problem += (problem.empty() ? "" : "\n") + said;
        else if (doubts && profile.lines.size() > before)
            doubt(profile.lines.back(), line, name, *doubts);
        return true;
    });
    if (!problem.empty())
        return std::nullopt;
    return profile;
}

void Profile::addTables(std::map<std::string, std::vector<std::string>>& into) const
{
    for (const auto& [number, values] : tables)
        into[number] = values;
}

namespace {

// Whether a value holds nothing but separators (^^, ~): none to read.
bool blank(std::string_view raw, const Separators& marks)
{
    for (const char c : raw)
        if (c != marks.component && c != marks.repetition && c != marks.subcomponent)
            return false;
    return true;
}

// Whether a value is there, as required has it: the null is.
bool there(const FieldValue& value, const Separators& marks)
{
    return value.state == FieldValue::Null
           || (value.state == FieldValue::Present && !blank(value.raw, marks));
}

// Its characters: in UTF-8 when the text is UTF-8, else its bytes.
std::size_t characters(std::string_view text)
{
    if (!isUtf8(text))
        return text.size();
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A value as a finding's one line shows it: a long one cut, and line
// breaks and other control characters as '?'.
std::string shown(std::string_view text)
{
    constexpr std::size_t Most = 60;
    std::size_t size = std::min(text.size(), Most);
    while (size < text.size() && size > 0
           && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size; // not within a UTF-8 character
    std::string out(text.substr(0, size));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return size < text.size() ? out + "..." : out;
}

} // namespace

// One line checked on one message: the segments its path chooses, one at a
// time, and the values it chooses in each. Visits hold a pointer to it
// alone, so that a message that passes costs no allocation.
class Profile::LineCheck {
public:
    LineCheck(const Profile& profile, const Line& line, const MessageView& message,
              const Utf8Converter* converter, std::vector<Finding>& found)
        : profile(profile)
        , line(line)
        , message(message)
        , marks(message.separators())
        , converter(converter)
        , found(found)
    {
    }

    void run()
    {
        if (!allHold(line.whole, message, converter))
            return;
        const FieldPath& path = line.path;
        bool any = false;
        int seen = 0;
        for (const MessageView::Segment& segment : message.segments()) {
            if (!sameName(segment.name(), path.segment))
                continue;
            if (path.occurrence != FieldPath::Every && seen == path.occurrence)
                break; // past the one it names
            occurrence = ++seen;
            current = &segment;
            if (!chosen() || !holdsInSegment())
                continue;
            any = true;
            checkSegment();
        }
        if (!any)
            noSegment();
    }

private:
    bool chosen() const
    {
        return !message.forEachChosenIn(*current, occurrence, line.segmentPath, converter,
                                        [](const ChosenValue&) { return false; });
    }

    bool holdsInSegment() const
    {
        for (const Condition& condition : line.inSegment)
            if (!holdsIn(condition, condition.path, message, *current, occurrence, 0, converter))
                return false;
        return true;
    }

    bool holdsInRepetition(int repetition) const
    {
        for (const Condition& condition : line.inRepetition)
            if (!holdsIn(condition, condition.path, message, *current, occurrence, repetition,
                         converter))
                return false;
        return true;
    }

    // The path chose no segment: what it requires is missing. A path of
    // several segments requires nothing of each when there are none.
    void noSegment()
    {
        const FieldPath& path = line.path;
        if (line.check != Line::Required)
            return;
        if (path.field == 0) {
            add(100, {path.segment, path.occurrence == FieldPath::Every ? 1 : path.occurrence},
                "no " + path.text() + " segment, but one is required");
            return;
        }
        if (path.occurrence == FieldPath::Every || (!line.oneAtLeast && !path.single()))
            return;
        occurrence = path.occurrence;
        add(101, place(line.oneAtLeast ? 0 : path.repetition),
            line.oneAtLeast ? "no " + path.text() + ", but one is required"
                            : std::string("empty, but required"));
    }

    void checkSegment()
    {
        if (line.path.field == 0) {
            if (line.check == Line::Forbidden)
                add(100, {line.path.segment, occurrence},
                    line.path.segment + " segment present, but it is forbidden");
            return;
        }
        if (line.oneAtLeast) {
            anyThere = false;
            message.forEachChosenIn(*current, occurrence, line.path, converter,
                                    [this](const ChosenValue& chosen) {
                                        anyThere = there(chosen.value, marks);
                                        return !anyThere;
                                    });
            if (!anyThere)
                add(101, place(0), "no " + line.path.text() + ", but one is required");
            return;
        }
        message.forEachChosenIn(*current, occurrence, line.path, converter,
                                [this](const ChosenValue& chosen) {
                                    if (holdsInRepetition(chosen.repetition))
                                        checkValue(chosen.value, chosen.repetition);
                                    return true;
                                });
    }

    void checkValue(const FieldValue& value, int repetition)
    {
        if (line.check == Line::Required) {
            if (!there(value, marks))
                add(101, place(repetition), "empty, but required");
            return;
        }
        if (line.check == Line::Forbidden) {
            if (there(value, marks))
                add(102, place(repetition), shown(readable(value)) + " given, but it is forbidden");
            return;
        }
        // The value checks look at values that are there, not the null.
        if (value.state != FieldValue::Present || blank(value.raw, marks))
            return;
        std::string storage;
        const std::string_view text =
            readableText(value.raw, value.escaped, marks, converter, storage);
        checkText(text, repetition);
    }

    void checkText(std::string_view text, int repetition)
    {
        switch (line.check) {
        case Line::Equals:
        case Line::OneOf:
            if (std::find(line.values.begin(), line.values.end(), text) == line.values.end())
                add(103, place(repetition),
                    shown(text) + " is not " + (line.check == Line::OneOf ? "one of " : "")
                        + line.valuesText);
            return;
        case Line::Matches:
            if (!line.pattern.holdsFor(text))
                add(102, place(repetition), shown(text) + " does not match " + line.pattern.value);
            return;
        case Line::MaxLength:
            if (const std::size_t length = characters(text); length > line.maxLength)
                add(104, place(repetition),
                    std::to_string(length) + " characters, more than the "
                        + std::to_string(line.maxLength) + " allowed");
            return;
        case Line::Required:
        case Line::Forbidden:
            return;
        }
    }

    std::string readable(const FieldValue& value) const
    {
        if (value.state == FieldValue::Null)
            return "\"\"";
        std::string storage;
        return std::string(readableText(value.raw, value.escaped, marks, converter, storage));
    }

    FindingPlace place(int repetition) const
    {
        const FieldPath& path = line.path;
        return {path.segment, occurrence,     path.field,
                repetition,   path.component, path.subcomponent};
    }

    void add(int code, FindingPlace at, std::string text)
    {
        Finding finding;
        finding.place = std::move(at);
        finding.severity = line.severity;
        finding.code = code;
        finding.text =
            std::move(text) + " (profile " + profile.name + ":" + std::to_string(line.number) + ")";
        finding.profileFile = profile.name;
        finding.profileLine = line.number;
        found.push_back(std::move(finding));
    }

    const Profile& profile;
    const Line& line;
    const MessageView& message;
    const Separators& marks;
    const Utf8Converter* converter;
    std::vector<Finding>& found;
    const MessageView::Segment* current = nullptr;
    int occurrence = 0;
    bool anyThere = false;
};

void Profile::check(const MessageView& message, const Utf8Converter* converter,
                    std::vector<Finding>& found) const
{
    for (const Line& line : lines)
        LineCheck(*this, line, message, converter, found).run();
}

bool Tolerance::allow(std::string_view codeOrPath, std::string& problem)
{
    Match match;
    if (!read(codeOrPath, match, problem))
        return false;
    allowed.push_back(std::move(match));
    return true;
}

bool Tolerance::warn(std::string_view codeOrPath, std::string& problem)
{
    Match match;
    if (!read(codeOrPath, match, problem))
        return false;
    warned.push_back(std::move(match));
    return true;
}

bool Tolerance::read(std::string_view text, Match& match, std::string& problem)
{
    static const std::string codes = "a code of table 0357 (0, 100-104, 200-207)";
    const std::string quoted = "'" + std::string(text) + "'";
    if (allDigits(text)) {
        const int code = text.size() <= 3 ? std::stoi(std::string(text)) : -1;
        if (code != 0 && !(code >= 100 && code <= 104) && !(code >= 200 && code <= 207)) {
            problem = quoted + " is not " + codes;
            return false;
        }
        match.code = code;
        return true;
    }
    std::string why;
    std::optional<FieldPath> path = parseFieldPath(text, why, PathForm::Several);
    if (!path) {
        problem = quoted + " is neither " + codes + " nor a path (" + why + ")";
        return false;
    }
    if (path->segmentFilter || path->repetitionFilter) {
        problem = quoted
                  + ": a condition in brackets cannot be tested on a finding, which has "
                    "no message; write [*] or a number";
        return false;
    }
    // No condition: the field's number is the first '-' and digits.
    const std::size_t dash = text.find('-');
    const std::size_t after = dash == std::string_view::npos
                                  ? text.size()
                                  : text.find_first_not_of("0123456789", dash + 1);
    match.everyRepetition =
        path->field > 0 && (after == std::string_view::npos || text[after] != '[');
    match.path = std::move(path);
    return true;
}

bool Tolerance::matches(const Match& match, const Finding& finding)
{
    if (!match.path)
        return finding.code == match.code;
    const FieldPath& path = *match.path;
    const FindingPlace& at = finding.place;
    if (at.segment != path.segment
        || (path.occurrence != FieldPath::Every && at.occurrence != path.occurrence))
        return false;
    if (path.field == 0)
        return true;
    if (at.field != path.field
        || (!match.everyRepetition && path.repetition != FieldPath::Every
            && at.repetition != path.repetition))
        return false;
    if (path.component == 0)
        return true;
    if (at.component != path.component)
        return false;
    return path.subcomponent == 0 || at.subcomponent == path.subcomponent;
}

void Tolerance::apply(std::vector<Finding>& found) const
{
    const auto any = [](const std::vector<Match>& list, const Finding& finding) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Match& match) { return matches(match, finding); });
    };
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const Finding& finding) { return any(allowed, finding); }),
                found.end());
    for (Finding& finding : found)
        if (any(warned, finding))
            finding.severity = Finding::Severity::Warning;
}
