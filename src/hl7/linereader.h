#pragma once

// The lines of the plain text files a user writes for the programs, as
// obrantis-listen's rules and a site's profiles have them, and one such line
// read from left to right. Standard library only.
//
// A file is lines ended by CR, LF or CR LF. A line that is blank, or whose
// first byte after white space is '#', is a comment; a '#' after white
// space, outside double quotes, begins a comment to the end of the line
// ("* AE not here  # the retry test"), and a '#' within a word (MSH-10~#1)
// or a quoted value is the line's own.
//
// Words are parted by spaces and tabs. Values are bare, or in double
// quotes with \" and \\ inside (readQuotedValue). Conditions are the rules'
// (condition.h), separated by commas: MSH-4=OLDLAB,PID-8="F, M".

#include "condition.h"
#include "segments.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Calls visit(number, line) with each line of text that is not a comment,
// its number from 1 and its trailing comment left out. Stops early when
// visit returns false.
template <class Visit> void forEachRuleLine(std::string_view text, Visit visit);

// One line read from left to right, keeping the column of what it expected
// for the problem.
class LineReader {
public:
    explicit LineReader(std::string_view line)
        : line(line)
    {
    }

    std::size_t position() const { return at; }
    bool atEnd() const { return at == line.size(); }
    void skipSpace();
    // The line from here on, and a step past n bytes of it (read by a
    // reader of its own: a path).
    std::string_view ahead() const { return line.substr(at); }
    void advance(std::size_t n) { at = std::min(at + n, line.size()); }
    // The word that begins here, up to white space; empty at the end.
    std::string_view word();
    // The rest of the line from here, without the white space that ends it.
    std::string_view rest();

    // A value, bare or in double quotes, appended to out. A bare one runs to
    // white space, or a comma when commaEnds; a quote within it is refused.
    bool value(std::string& out, bool commaEnds = true);
    // Conditions separated by commas (a path's brackets may hold spaces and
    // commas), or '*' alone, which adds none. word, when given, is asked
    // first of each one's text up to a comma or white space, and takes it
    // as a condition of the caller's own when it returns true (the rules'
    // valid and invalid).
    bool conditions(std::vector<Condition>& out,
                    const std::function<bool(std::string_view)>& word = {});

    // Always false: the line went wrong at column (from 0), where expected
    // was expected ("a condition: PATH=VALUE, ...").
    bool fail(std::size_t column, const std::string& expected);
    // "column 9: expected a condition: ..."
    std::string problem() const { return "column " + std::to_string(failedAt) + ": " + why; }
    // Where it went wrong (from 1), and "expected ...".
    std::size_t failedColumn() const { return failedAt; }
    const std::string& expected() const { return why; }

private:
    // One condition on a path, appended to out.
    bool pathCondition(std::vector<Condition>& out);

    std::string_view line;
    std::size_t at = 0;
    std::size_t failedAt = 0;
    std::string why;
};

// The line without its trailing comment.
std::string_view withoutComment(std::string_view line);

template <class Visit> void forEachRuleLine(std::string_view text, Visit visit)
{
    int number = 0;
    forEachSegment(text, [&](std::string_view line) {
        ++number;
        std::string_view trimmed = line;
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
            trimmed.remove_prefix(1);
        return trimmed.empty() || trimmed.front() == '#' || visit(number, withoutComment(line));
    });
}
