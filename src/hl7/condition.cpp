#include "condition.h"

#include "escapes.h"

namespace {

// The largest count a regular expression's {n,m} may hold, and the largest
// back-reference: the library builds a state for each repetition, and its
// reading of such numbers overflows past its integers.
constexpr long MostRepetitions = 1000;
constexpr long MostBackReference = 999;

// The number of digits from at, stopping once past most: false when it is.
bool numberWithin(std::string_view pattern, std::size_t& at, long most)
{
    long value = 0;
    for (; at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9'; ++at) {
        value = value * 10 + (pattern[at] - '0');
        if (value > most)
            return false;
    }
    return true;
}

bool numbersWithinBounds(std::string_view pattern)
{
    for (std::size_t at = 0; at < pattern.size();) {
        const char c = pattern[at++];
        if (c == '\\') {
            // A back-reference's number; any other escaped character is
            // passed over.
            if (at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9') {
                if (!numberWithin(pattern, at, MostBackReference))
                    return false;
            } else {
                ++at;
            }
        } else if (c == '{') {
            if (!numberWithin(pattern, at, MostRepetitions))
                return false;
            if (at < pattern.size() && pattern[at] == ',' && !numberWithin(pattern, ++at, MostRepetitions))
                return false;
        }
    }
    return true;
}

// The pattern as a plain text when it is one: no character that means
// more than itself, but a ^ first and a $ last.
std::optional<Condition::Literal> literalOf(std::string_view pattern)
{
    Condition::Literal literal;
    if (pattern.starts_with('^')) {
        literal.atStart = true;
        pattern.remove_prefix(1);
    }
    if (pattern.ends_with('$')) {
        literal.atEnd = true;
        pattern.remove_suffix(1);
    }
    if (pattern.find_first_of("\\.[]()*+?{}|^$") != std::string_view::npos)
        return std::nullopt;
    literal.text = std::string(pattern);
    return literal;
}

} // namespace

bool Condition::holdsFor(std::optional<std::string_view> found) const
{
    switch (kind) {
    case Always: return true;
    case Equals: return found ? *found == value : value.empty();
    case Differs: return found ? *found != value : !value.empty();
    case Matches: {
        const std::string_view text = found ? *found : std::string_view();
        if (literal) {
            if (literal->atStart && literal->atEnd)
                return text == literal->text;
            if (literal->atStart)
                return text.starts_with(literal->text);
            if (literal->atEnd)
                return text.ends_with(literal->text);
            return text.find(literal->text) != std::string_view::npos;
        }
        return std::regex_search(text.begin(), text.end(), *pattern);
    }
    }
    return true;
}

bool Condition::holds(const MessageView& message, const Utf8Converter* converter) const
{
    if (kind == Always)
        return true;
    const FieldValue value = message.at(path);
    if (!value.present())
        return holdsFor(std::nullopt);
    // The common case: nothing to undo, nothing to convert.
    if (!value.escaped && (!converter || converter->identity()))
        return holdsFor(value.raw);
    std::string text = value.escaped ? unescaped(value.raw, message.separators())
                                     : std::string(value.raw);
    if (converter) {
        bool invalid = false;
        text = converter->convert(text, invalid);
    }
    return holdsFor(text);
}

bool allHold(const std::vector<Condition>& conditions, const MessageView& message,
             const Utf8Converter* converter)
{
    for (const Condition& condition : conditions)
        if (!condition.holds(message, converter))
            return false;
    return true;
}

std::optional<Condition> parseCondition(std::string_view text, std::string& problem)
{
    Condition condition;
    condition.text = std::string(text);
    if (text == "*")
        return condition;
    const std::size_t op = text.find_first_of("=!~");
    if (op == std::string_view::npos) {
        problem = "'" + std::string(text) + "' is no condition: PATH=VALUE, PATH!=VALUE, "
                  "PATH~REGEX or *";
        return std::nullopt;
    }
    std::string pathProblem;
    const std::optional<FieldPath> path = parseFieldPath(text.substr(0, op), pathProblem);
    if (!path) {
        problem = "'" + std::string(text) + "': " + pathProblem;
        return std::nullopt;
    }
    condition.path = *path;
    std::string_view rest = text.substr(op);
    if (rest.starts_with("!=")) {
        condition.kind = Condition::Differs;
        rest.remove_prefix(2);
    } else if (rest.starts_with('=')) {
        condition.kind = Condition::Equals;
        rest.remove_prefix(1);
    } else if (rest.starts_with('~')) {
        condition.kind = Condition::Matches;
        rest.remove_prefix(1);
    } else {
        problem = "'" + std::string(text) + "': expected =, != or ~ after the path";
        return std::nullopt;
    }
    condition.value = std::string(rest);
    if (condition.kind == Condition::Matches) {
        if (!numbersWithinBounds(condition.value)) {
            problem = "'" + std::string(text) + "': a repetition count past "
                      + std::to_string(MostRepetitions) + ", or a back-reference past "
                      + std::to_string(MostBackReference);
            return std::nullopt;
        }
        try {
            condition.pattern = std::make_shared<const std::regex>(
                condition.value, std::regex::ECMAScript | std::regex::optimize);
            condition.literal = literalOf(condition.value);
        } catch (const std::regex_error& error) {
            problem = "'" + std::string(text) + "': not a regular expression: " + error.what();
            return std::nullopt;
        }
    }
    return condition;
}
