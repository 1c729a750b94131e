#pragma once

// A site's own rules for its messages, beside the standard's: a profile,
// a plain text file of lines such as
//
//   # path   check                    [when conditions]      [warning]
//   PID-3.5  = MR
//   PID-8    one-of M,F,O,U,A,N
//   OBX[*]-5 required                 when OBX[*]-11=F
//   ZPI      forbidden
//   PID-7    matches ^[0-9]{8}$                               warning
//   table 0001 M,F,O,U,A,N
//
// and the tolerance of a run (--allow, --warn) over every finding.
// Standard library only.

#include "charset.h"
#include "finding.h"
#include "message.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Profile {
public:
    // The profile's text, read from the file named name (as findings and
    // problems name it). Nothing, and problem says "NAME:LINE:COLUMN: what
    // was expected", when a line is bad.
    static std::optional<Profile> parse(std::string_view text, const std::string& name,
                                        std::string& problem);

    // The values its table lines give, by table number ("0001"); a later
    // profile's line for the same table replaces an earlier one's.
    void addTables(std::map<std::string, std::vector<std::string>>& tables) const;

    // Appends the findings of its lines for one message to found, each
    // naming the profile's file and line; values compared as a person reads
    // them (escapes undone, in UTF-8 by converter when one is given).
    void check(const MessageView& message, const Utf8Converter* converter,
               std::vector<Finding>& found) const;

private:
    struct Line;
    std::string name;
    std::vector<Line> lines;
};

// What a run lets pass: --allow CODE|PATH drops the findings of that code
// or at that path, --warn CODE|PATH makes them warnings.
class Tolerance {
public:
    // One --allow or --warn argument; false, and problem says why, when
    // it is neither a code of table 0357 nor a path.
    bool allow(std::string_view codeOrPath, std::string& problem);
    bool warn(std::string_view codeOrPath, std::string& problem);

    // The findings with those allowed left out and those warned of made
    // warnings, in their order.
    void apply(std::vector<Finding>& found) const;

private:
    struct Match;
    std::vector<Match> allowed;
    std::vector<Match> warned;
};
