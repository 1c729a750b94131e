#include "path.h"

#include <cctype>

namespace {

// Reads the text as a path from left to right, keeping where it is for
// the problem's column.
class PathReader {
public:
    PathReader(std::string_view text, std::string& problem)
        : text(text)
        , problem(problem)
    {
    }

    std::optional<FieldPath> read()
    {
        FieldPath path;
        if (!segmentName(path.segment) || !optionalIndex(path.occurrence, "segment"))
            return std::nullopt;
        if (atEnd())
            return path;
        if (!expect('-', "'-' and a field number after the segment")
            || !number(path.field, "a field number") || !optionalIndex(path.repetition, "repetition"))
            return std::nullopt;
        if (!atEnd() && (!expect('.', "'.' and a component number after the field")
                         || !number(path.component, "a component number")))
            return std::nullopt;
        if (!atEnd() && (!expect('.', "'.' and a subcomponent number after the component")
                         || !number(path.subcomponent, "a subcomponent number")))
            return std::nullopt;
        if (!atEnd())
            return fail("nothing more after the subcomponent");
        return path;
    }

private:
    bool atEnd() const { return at == text.size(); }

    std::nullopt_t fail(const std::string& expected)
    {
        problem = "column " + std::to_string(at + 1) + ": expected " + expected;
        if (atEnd())
            problem += ", found the end";
        else
            problem += std::string(", found '") + text[at] + "'";
        return std::nullopt;
    }

    bool segmentName(std::string& name)
    {
        for (int i = 0; i < 3; ++i, ++at) {
            const unsigned char c = atEnd() ? 0 : static_cast<unsigned char>(text[at]);
            if (!(std::isupper(c) || (i > 0 && std::isdigit(c)))) {
                fail("a segment name (three capital letters or digits, the first a letter)");
                return false;
            }
            name += char(c);
        }
        return true;
    }

    bool expect(char c, const std::string& expected)
    {
        if (atEnd() || text[at] != c) {
            fail(expected);
            return false;
        }
        ++at;
        return true;
    }

    bool number(int& value, const std::string& expected)
    {
        const std::size_t begin = at;
        long long n = 0;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(text[at])) && n <= 1000000)
            n = n * 10 + (text[at++] - '0');
        if (at == begin) {
            fail(expected);
            return false;
        }
        if (n < 1 || n > 1000000) {
            at = begin;
            fail(expected + " from 1 to 1000000");
            return false;
        }
        value = int(n);
        return true;
    }

    // "[n]", or nothing, which leaves value 1.
    bool optionalIndex(int& value, const char* what)
    {
        if (atEnd() || text[at] != '[')
            return true;
        ++at;
        return number(value, std::string("a ") + what + " number")
               && expect(']', "']' after the " + std::string(what) + " number");
    }

    std::string_view text;
    std::string& problem;
    std::size_t at = 0;
};

} // namespace

std::string FieldPath::text() const
{
    std::string out = segment;
    if (occurrence != 1)
        out += '[' + std::to_string(occurrence) + ']';
    if (field == 0)
        return out;
    out += '-' + std::to_string(field);
    if (repetition != 1)
        out += '[' + std::to_string(repetition) + ']';
    if (component > 0)
        out += '.' + std::to_string(component);
    if (subcomponent > 0)
        out += '.' + std::to_string(subcomponent);
    return out;
}

std::optional<FieldPath> parseFieldPath(std::string_view text, std::string& problem)
{
    return PathReader(text, problem).read();
}
