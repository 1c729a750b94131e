#include "path.h"

#include <cctype>

namespace {

bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads the text as a path from left to right, keeping where it is for
// the problem's column. With stops, the path ends before the first of them
// met where it may end (outside its brackets).
class PathReader {
public:
    PathReader(std::string_view text, std::string& problem, PathForm form,
               std::string_view stops = {})
        : text(text)
        , problem(problem)
        , form(form)
        , stops(stops)
    {
    }

    std::optional<FieldPath> read()
    {
        FieldPath path;
        if (!segmentName(path.segment)
            || !index(path, path.occurrence, path.segmentFilter, Segment))
            return std::nullopt;
        if (atPathEnd())
            return path;
        if (!expect('-', "'-' and a field number after the segment")
            || !number(path.field, "a field number")
            || !index(path, path.repetition, path.repetitionFilter, Repetition))
            return std::nullopt;
        if (!atPathEnd() && (!expect('.', "'.' and a component number after the field")
                         || !number(path.component, "a component number")))
            return std::nullopt;
        if (!atPathEnd() && (!expect('.', "'.' and a subcomponent number after the component")
                         || !number(path.subcomponent, "a subcomponent number")))
            return std::nullopt;
        if (!atPathEnd()) {
            refuse("nothing more after the subcomponent");
            return std::nullopt;
        }
        return path;
    }

    std::size_t pathColumn() const { return at; }

private:
    enum Level { Segment, Repetition };

    bool atTextEnd() const { return at == text.size(); }
    bool atPathEnd() const { return atTextEnd() || stops.find(text[at]) != std::string_view::npos; }

    bool refuse(const std::string& expected)
    {
        return failAt(at, "expected " + expected
                              + (atTextEnd() ? ", found the end"
                                             : std::string(", found '") + text[at] + "'"));
    }

    bool failAt(std::size_t column, const std::string& why)
    {
        problem = "column " + std::to_string(column + 1) + ": " + why;
        return false;
    }

    bool segmentName(std::string& name)
    {
        for (int i = 0; i < 3; ++i, ++at) {
            const unsigned char c = atTextEnd() ? 0 : static_cast<unsigned char>(text[at]);
            if (!(std::isupper(c) || (i > 0 && std::isdigit(c))))
                return refuse("a segment name (three capital letters or digits, the first a letter)");
            name += char(c);
        }
        return true;
    }

    bool expect(char c, const std::string& expected)
    {
        if (atTextEnd() || text[at] != c)
            return refuse(expected);
        ++at;
        return true;
    }

    bool number(int& value, const std::string& expected)
    {
        const std::size_t begin = at;
        long long n = 0;
        while (!atTextEnd() && isDigit(text[at]) && n <= 1000000)
            n = n * 10 + (text[at++] - '0');
        if (at == begin)
            return refuse(expected);
        if (n < 1 || n > 1000000) {
            at = begin;
            return refuse(expected + " from 1 to 1000000");
        }
        value = int(n);
        return true;
    }

    // "[n]", or nothing, which leaves value 1; in a path of several, also
    // "[*]" and "[condition]", which make value Every.
    bool index(const FieldPath& path, int& value, std::shared_ptr<const PathFilter>& filter,
               Level level)
    {
        const std::string what = level == Segment ? "segment" : "repetition";
        if (atTextEnd() || text[at] != '[')
            return true;
        ++at;
        if (form == PathForm::One) {
            if (!atTextEnd() && !isDigit(text[at]))
                return refuse("a " + what
                            + " number (a path here names one value: no [*] or condition)");
            return number(value, "a " + what + " number")
                   && expect(']', "']' after the " + what + " number");
        }
        if (!atTextEnd() && text[at] == '*') {
            ++at;
            value = FieldPath::Every;
            return expect(']', "']' after '*'");
        }
        int first = 0;
        if (!number(first, "a " + what + " number, '*' or a condition"))
            return false;
        if (!atTextEnd() && text[at] == ']') {
            ++at;
            value = first;
            return true;
        }
        value = FieldPath::Every;
        return condition(path, first, filter, level);
    }

    // The rest of a bracket's condition after its first number, and the ']'.
    bool condition(const FieldPath& path, int first, std::shared_ptr<const PathFilter>& filter,
                   Level level)
    {
        PathFilter made;
        made.at.segment = path.segment;
        if (level == Segment) {
            made.at.field = first;
            if (!atTextEnd() && text[at] == '[') {
                ++at;
                if (!number(made.at.repetition, "a repetition number")
                    || !expect(']', "']' after the repetition number"))
                    return false;
            }
            if (!dotted(made.at.component, "a component number"))
                return false;
        } else {
            made.at.component = first;
        }
        if ((level == Repetition || made.at.component > 0)
            && !dotted(made.at.subcomponent, "a subcomponent number"))
            return false;
        std::string why;
        const std::size_t length = readOperator(text.substr(at), made.test, why);
        if (length == 0)
            return why.empty() ? refuse("an operator (=, !=, ~, ~*) and a value after the "
                                      "condition's path")
                               : failAt(at, why);
        at += length;
        const std::size_t valueAt = at;
        if (!value(made.test.value))
            return false;
        std::size_t problemAt = 0;
        if (!prepareTest(made.test, why, problemAt))
            return failAt(inText(valueAt, problemAt), why);
        filter = std::make_shared<const PathFilter>(std::move(made));
        return true;
    }

    // ".n" into value, or nothing.
    bool dotted(int& value, const char* what)
    {
        if (atTextEnd() || text[at] != '.')
            return true;
        ++at;
        return number(value, what);
    }

    // A bracket's value and its ']': bare up to the ']', or in double
    // quotes.
    bool value(std::string& out)
    {
        if (!atTextEnd() && text[at] == '"') {
            const std::size_t quote = at;
            if (!readQuotedValue(text, at, out))
                return failAt(quote, "expected a closing '\"' for the value begun here");
            return expect(']', "']' after the quoted value");
        }
        for (; !atTextEnd() && text[at] != ']'; ++at) {
            if (text[at] == '"')
                return refuse("a value with '\"' in it written in double quotes");
            out += text[at];
        }
        return expect(']', "']' after the value");
    }

    // Where in the text the value's byte at index is, the value begun at
    // valueAt: bare, as it stands; quoted, after the quote and the
    // backslashes that escape a '"' or a '\\'.
    std::size_t inText(std::size_t valueAt, std::size_t index) const
    {
        if (text[valueAt] != '"')
            return valueAt + index;
        std::size_t place = valueAt + 1;
        for (; index > 0 && place < text.size(); --index)
            place += text[place] == '\\' && place + 1 < text.size()
                             && (text[place + 1] == '"' || text[place + 1] == '\\')
                         ? 2
                         : 1;
        return place;
    }

    std::string_view text;
    std::string& problem;
    PathForm form;
    std::string_view stops;
    std::size_t at = 0;
};

// A bracket's value as it reads back: bare when it can be.
std::string valueText(const ValueTest& test)
{
    const std::string& value = test.value;
    const bool quoted = value.find_first_of("]\"") != std::string::npos
                        || (test.kind != ValueTest::Matches && value.starts_with('='));
    if (!quoted)
        return value;
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string bracket(int index, const std::shared_ptr<const PathFilter>& filter)
{
    if (index != FieldPath::Every)
        return index == 1 ? std::string() : '[' + std::to_string(index) + ']';
    if (!filter)
        return "[*]";
    const FieldPath& at = filter->at;
    std::string out = "[";
    if (at.field > 0) {
        out += std::to_string(at.field);
        if (at.repetition != 1)
            out += '[' + std::to_string(at.repetition) + ']';
        if (at.component > 0)
            out += '.' + std::to_string(at.component);
    } else {
        out += std::to_string(at.component);
    }
    if (at.subcomponent > 0)
        out += '.' + std::to_string(at.subcomponent);
    return out + filter->test.operatorText() + valueText(filter->test) + ']';
}

bool sameFilter(const std::shared_ptr<const PathFilter>& a,
                const std::shared_ptr<const PathFilter>& b)
{
    return a == b || (a && b && *a == *b);
}

} // namespace

bool readQuotedValue(std::string_view text, std::size_t& at, std::string& out)
{
    std::string value;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            out += value;
            at = i + 1;
            return true;
        }
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
            ++i;
        value += text[i];
    }
    return false;
}

std::string FieldPath::text() const
{
    std::string out = segment + bracket(occurrence, segmentFilter);
    if (field == 0)
        return out;
    out += '-' + std::to_string(field) + bracket(repetition, repetitionFilter);
    if (component > 0)
        out += '.' + std::to_string(component);
    if (subcomponent > 0)
        out += '.' + std::to_string(subcomponent);
    return out;
}

bool FieldPath::operator==(const FieldPath& other) const
{
    return segment == other.segment && occurrence == other.occurrence
           && sameFilter(segmentFilter, other.segmentFilter) && field == other.field
           && repetition == other.repetition && sameFilter(repetitionFilter, other.repetitionFilter)
           && component == other.component && subcomponent == other.subcomponent;
}

std::optional<FieldPath> parseFieldPath(std::string_view text, std::string& problem, PathForm form)
{
    return PathReader(text, problem, form).read();
}

std::optional<FieldPath> readFieldPath(std::string_view text, std::string_view stops,
                                       std::size_t& used, std::string& problem, PathForm form)
{
    PathReader reader(text, problem, form, stops);
    std::optional<FieldPath> path = reader.read();
    used = reader.pathColumn();
    return path;
}

std::size_t fieldPathLength(std::string_view text, std::string_view stops)
{
    std::string problem;
    std::size_t used = 0;
    if (readFieldPath(text, stops, used, problem, PathForm::Several))
        return used;
    return std::min(text.find_first_of(stops), text.size());
}
