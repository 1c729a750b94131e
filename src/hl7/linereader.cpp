#include "linereader.h"

#include "path.h"

#include <optional>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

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

void LineReader::skipSpace()
{
    while (at < line.size() && isSpace(line[at]))
        ++at;
}

std::string_view LineReader::word()
{
    const std::size_t begin = at;
    while (at < line.size() && !isSpace(line[at]))
        ++at;
    return line.substr(begin, at - begin);
}

std::string_view LineReader::rest()
{
    std::string_view out = line.substr(at);
    while (!out.empty() && isSpace(out.back()))
        out.remove_suffix(1);
    at = line.size();
    return out;
}

bool LineReader::value(std::string& out, bool commaEnds)
{
    if (at < line.size() && line[at] == '"') {
        const std::size_t quote = at;
        return readQuotedValue(line, at, out)
               || fail(quote, "a closing '\"' for the value begun here");
    }
    while (at < line.size() && !isSpace(line[at]) && !(commaEnds && line[at] == ',')
           && line[at] != '"')
        out += line[at++];
    if (at < line.size() && line[at] == '"')
        return fail(at, "a value with a quote in it written in double quotes");
    return true;
}

bool LineReader::conditions(std::vector<Condition>& out,
                            const std::function<bool(std::string_view)>& word)
{
    skipSpace();
    if (at < line.size() && line[at] == '*' && (at + 1 == line.size() || isSpace(line[at + 1]))) {
        ++at;
        return true;
    }
    for (;;) {
        const std::size_t begin = at;
        const std::string_view own = line.substr(begin, line.find_first_of(" \t,", begin) - begin);
        if (word && word(own))
            at = begin + own.size();
        else if (!pathCondition(out))
            return false;
        if (at < line.size() && line[at] == ',') {
            ++at;
            continue;
        }
        if (at < line.size() && !isSpace(line[at]))
            return fail(at, "',' or white space after the condition");
        return true;
    }
}

bool LineReader::pathCondition(std::vector<Condition>& out)
{
    const std::size_t begin = at;
    // The path (its brackets may hold spaces and commas) and its operator.
    at = begin + fieldPathLength(line.substr(begin), "=!~ \t,");
    if (at == line.size() || isSpace(line[at]) || line[at] == ',')
        return fail(begin, "a condition: PATH=VALUE, PATH!=VALUE, PATH~REGEX, "
                           "PATH~*REGEX or *");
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
    std::string problem;
    std::optional<Condition> condition = parseCondition(written, problem);
    if (!condition)
        return fail(begin, "a condition (" + problem + ")");
    out.push_back(std::move(*condition));
    return true;
}

bool LineReader::fail(std::size_t column, const std::string& expected)
{
    failedAt = column + 1;
    why = "expected " + expected;
    return false;
}
