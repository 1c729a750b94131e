#include "valuetest.h"

#include "charset.h"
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
            if (at < pattern.size() && pattern[at] == ','
                && !numberWithin(pattern, ++at, MostRepetitions))
                return false;
        }
    }
    return true;
}

// The pattern as a plain text when it is one: no character that means
// more than itself, but a ^ first and a $ last.
std::optional<ValueTest::Literal> literalOf(std::string_view pattern)
{
    ValueTest::Literal literal;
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

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

bool ValueTest::holdsFor(std::optional<std::string_view> found) const
{
    switch (kind) {
    case Always:
        return true;
    case Equals:
        return found ? *found == value : value.empty();
    case Differs:
        return found ? *found != value : !value.empty();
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

bool ValueTest::holdsForWritten(std::optional<std::string_view> raw, bool escaped,
                                const Separators& marks, const Utf8Converter* converter) const
{
    if (kind == Always || !raw)
        return holdsFor(raw);
    // The common case: nothing to undo, and bytes that read as themselves.
    if (!escaped
        && (!converter || converter->identity() || (converter->keepsAscii() && isAscii(*raw))))
        return holdsFor(raw);
    std::string text = escaped ? unescaped(*raw, marks) : std::string(*raw);
    if (converter && !(converter->keepsAscii() && isAscii(text))) {
        bool invalid = false;
        text = converter->convert(text, invalid);
    }
    return holdsFor(text);
}

std::string ValueTest::operatorText() const
{
    switch (kind) {
    case Equals:
        return "=";
    case Differs:
        return "!=";
    case Matches:
        return ignoreCase ? "~*" : "~";
    case Always:
        break;
    }
    return "*";
}

std::size_t readOperator(std::string_view text, ValueTest& test, std::string& problem)
{
    test.ignoreCase = false;
    if (text.starts_with("==") || text.starts_with("!==")) {
        const bool differs = text.starts_with('!');
        problem = std::string("'") + (differs ? "!==" : "==") + "' is no operator; did you mean '"
                  + (differs ? "!=" : "=") + "'?";
        return 0;
    }
    if (text.starts_with("!=")) {
        test.kind = ValueTest::Differs;
        return 2;
    }
    if (text.starts_with('=')) {
        test.kind = ValueTest::Equals;
        return 1;
    }
    if (text.starts_with("~*")) {
        test.kind = ValueTest::Matches;
        test.ignoreCase = true;
        return 2;
    }
    if (text.starts_with('~')) {
        test.kind = ValueTest::Matches;
        return 1;
    }
    return 0;
}

bool prepareTest(ValueTest& test, std::string& problem)
{
    if (test.kind != ValueTest::Matches)
        return true;
    if (!numbersWithinBounds(test.value)) {
        problem = "a repetition count past " + std::to_string(MostRepetitions)
                  + ", or a back-reference past " + std::to_string(MostBackReference);
        return false;
    }
    try {
        auto flags = std::regex::ECMAScript | std::regex::optimize;
        if (test.ignoreCase)
            flags |= std::regex::icase;
        test.pattern = std::make_shared<const std::regex>(test.value, flags);
        test.literal = test.ignoreCase ? std::nullopt : literalOf(test.value);
    } catch (const std::regex_error& error) {
        problem = std::string("not a regular expression: ") + error.what();
        return false;
    }
    return true;
}
