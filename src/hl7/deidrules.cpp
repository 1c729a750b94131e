// The reader of de-identification rules files (deidentify.h): a line is a
// segment glob and remove or keep, or a path, an action and its argument,
// and "when" conditions; "include builtin" reads the built-in text in place.

#include "deidentify.h"

#include "linereader.h"

#include <array>
#include <optional>

namespace {

struct ActionName {
    std::string_view word;
    DeidAction action;
};

constexpr std::array<ActionName, 9> Actions{{{"remove", DeidAction::Remove},
                                             {"fixed", DeidAction::Fixed},
                                             {"surrogate", DeidAction::Surrogate},
                                             {"hash", DeidAction::Hash},
                                             {"shift-date", DeidAction::ShiftDate},
                                             {"year-only", DeidAction::YearOnly},
                                             {"zip3", DeidAction::Zip3},
                                             {"age90", DeidAction::Age90},
                                             {"keep", DeidAction::Keep}}};

struct KindName {
    std::string_view word;
    SurrogateKind kind;
};

constexpr std::array<KindName, 9> Kinds{{{"name", SurrogateKind::Name},
                                         {"given-name", SurrogateKind::GivenName},
                                         {"family-name", SurrogateKind::FamilyName},
                                         {"street", SurrogateKind::Street},
                                         {"city", SurrogateKind::City},
                                         {"phone", SurrogateKind::Phone},
                                         {"email", SurrogateKind::Email},
                                         {"id", SurrogateKind::Id},
                                         {"ssn", SurrogateKind::Ssn}}};

const char* const ActionList =
    "an action: remove, fixed, surrogate, hash, shift-date, year-only, zip3, age90 or keep";

// A segment's name or a glob of them: letters, digits, '*' and '?', with no
// field after it.
bool isSegmentGlob(std::string_view word)
{
    if (word.empty() || (word.size() > 3 && word.find('*') == std::string_view::npos))
        return false;
    for (char c : word)
        if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '*' && c != '?')
            return false;
    return true;
}

// The action's argument: fixed's text, surrogate's kind.
bool readArgument(LineReader& reader, DeidRule& rule)
{
    reader.skipSpace();
    const std::size_t at = reader.position();
    if (rule.action == DeidAction::Fixed) {
        if (reader.atEnd())
            return reader.fail(at, "the text after 'fixed' (\"\" for none)");
        return reader.value(rule.text, false);
    }
    if (rule.action != DeidAction::Surrogate)
        return true;
    const std::string_view word = reader.word();
    for (const KindName& kind : Kinds)
        if (word == kind.word) {
            rule.kind = kind.kind;
            return true;
        }
    return reader.fail(at, "a surrogate's kind: name, given-name, family-name, street, city, "
                           "phone, email, id or ssn");
}

// The path (its brackets may hold spaces) or segment glob that begins the
// line, and the action after it.
bool readTarget(LineReader& reader, DeidRule& rule)
{
    reader.skipSpace();
    const std::size_t at = reader.position();
    const std::size_t length = fieldPathLength(reader.ahead(), " \t");
    const std::string_view written = reader.ahead().substr(0, length);
    reader.advance(length);
    rule.key = std::string(written);
    if (isSegmentGlob(written)) {
        rule.segmentGlob = std::string(written);
    } else {
        std::string problem;
        std::optional<FieldPath> path = parseFieldPath(written, problem, PathForm::Several);
        if (!path)
            return reader.fail(at, "a field path or a segment's name (" + problem + ")");
        if (path->field == 0)
            return reader.fail(at, "a field after the segment's name, or a segment alone");
        if (path->segment == "MSH" && path->field <= 2)
            return reader.fail(at, "a field past MSH-2 (MSH-1 and MSH-2 are the separators)");
        rule.path = std::move(*path);
        rule.pathText = std::string(written);
    }
    reader.skipSpace();
    const std::size_t actionAt = reader.position();
    const std::string_view word = reader.word();
    for (const ActionName& action : Actions)
        if (word == action.word)
            rule.action = action.action;
    if (word.empty() || (rule.action == DeidAction::Keep && word != "keep"))
        return reader.fail(actionAt, ActionList);
    if (!rule.segmentGlob.empty() && rule.action != DeidAction::Remove
        && rule.action != DeidAction::Keep)
        return reader.fail(actionAt, "remove or keep after a segment's name");
    return true;
}

// "when" and its conditions, or the end of the line.
bool readWhen(LineReader& reader, DeidRule& rule)
{
    reader.skipSpace();
    if (reader.atEnd())
        return true;
    const std::size_t at = reader.position();
    if (reader.word() != "when")
        return reader.fail(at, "the end of the line or 'when' and conditions");
    reader.skipSpace();
    if (reader.atEnd())
        return reader.fail(reader.position(), "a condition after 'when'");
    if (!reader.conditions(rule.conditions))
        return false;
    for (const Condition& condition : rule.conditions)
        rule.key += " when " + condition.text;
    reader.skipSpace();
    return reader.atEnd() || reader.fail(reader.position(), "the end of the line");
}

} // namespace

bool DeidRules::addFile(std::string_view text, const std::string& file, std::string_view builtin,
                        std::string& problem)
{
    return addText(text, file, builtin, 0, problem);
}

bool DeidRules::addText(std::string_view text, const std::string& file, std::string_view builtin,
                        int depth, std::string& problem)
{
    bool good = true;
    forEachRuleLine(text, [&](int number, std::string_view line) {
        good = addLine(line, file + ":" + std::to_string(number), builtin, depth, problem);
        return good;
    });
    return good;
}

bool DeidRules::addLine(std::string_view line, const std::string& where, std::string_view builtin,
                        int depth, std::string& problem)
{
    LineReader reader(line);
    const auto bad = [&] {
        problem = where + ":" + std::to_string(reader.failedColumn()) + ": " + reader.expected();
        return false;
    };
    reader.skipSpace();
    LineReader peek = reader;
    if (peek.word() == "include") {
        peek.skipSpace();
        const std::size_t at = peek.position();
        if (peek.word() != "builtin" || (peek.skipSpace(), !peek.atEnd())) {
            reader = peek;
            reader.fail(at, "'builtin' alone after 'include'");
            return bad();
        }
        if (depth > 0) {
            reader.fail(0, "no include within the built-in rules");
            return bad();
        }
        return addText(builtin, "builtin", builtin, depth + 1, problem);
    }
    DeidRule rule;
    rule.where = where;
    if (!readTarget(reader, rule) || !readArgument(reader, rule) || !readWhen(reader, rule))
        return bad();
    // A line of the same path and conditions takes the earlier one's place.
    for (DeidRule& earlier : rules)
        if (earlier.key == rule.key) {
            earlier = std::move(rule);
            return true;
        }
    rules.push_back(std::move(rule));
    return true;
}
