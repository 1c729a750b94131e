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
//
// Lines are read as obrantis-listen's rules are (linereader.h): '#'
// comments, blank lines, words parted by white space, values bare or in
// double quotes ("A B", "=X", with \" and \\ inside). A line is a path, a
// check, maybe "when" and conditions, maybe "warning":
//   PATH   a field path (path.h, [*] and conditions in brackets allowed)
//          or a segment's name alone (ZPI, PV1, OBX[*])
//   required       the value is there; the HL7 null "" is there, and a
//                  value of separators alone (^^) is not. A segment's
//                  path, or a field's path that ends at its bracket of
//                  several (OBX[3.2=NM], PID-3[5=MR], PID-3[*]), asks for
//                  one such at least; any other path asks for each value
//                  it chooses (OBX[*]-5: each OBX's OBX-5).
//   forbidden      the value is not there: each one the path chooses is a
//                  finding, as is each segment a segment's path chooses
//   = VALUE        the value is VALUE ('=' may touch the path: PID-8=F)
//   one-of LIST    the value is one of LIST, parted by commas
//   matches REGEX  the regular expression is found in the value (as ~ of a
//                  condition: PCRE2's, anchored with ^ and $)
//   max-length N   the value is at most N characters long
// The last four look at values that are there: an empty value, the null
// and an absent one pass them (required says they must be there). Values
// are compared as a person reads them (escapes undone, in UTF-8).
// A segment's path takes required and forbidden only.
//
// "when" takes conditions as inspect's --where and the rules take them
// (condition.h), parted by commas, all of which must hold. A condition on
// the same segment as the path, both with [*] or a condition in the
// segment's bracket, is checked in each segment the path chooses:
// "OBX[*]-5 required when OBX[*]-11=F" asks each OBX whose OBX-11 is F for
// its OBX-5. One on the same field of the same segment (both of each
// segment, or both of the same one), both with [*] or a condition in the
// repetition's bracket, is checked in each repetition:
// "PID-3[*].5 = MR when PID-3[*].4=HOSP" asks that of each repetition whose
// fourth component is HOSP. Any other condition is of the whole message. A
// path that asks for one at least takes no condition on each of the
// segments or repetitions it counts: that condition goes in its bracket.
//
// "table NNNN VALUES" gives table NNNN's values (four digits; VALUES parted
// by commas) for the standard's check of coded values: a user-defined
// table's, or this site's in place of an HL7 table's.
//
// A finding of a line is an error, or a warning when the line ends with
// "warning". Its codes (finding.h): required and forbidden 100 for a
// segment, 101 and 102 for a value; = and one-of 103; matches 102;
// max-length 104. Its text says what was found and what was expected, then
// the line it comes from: "U is not one of M,F (profile site.txt:3)".

#include "charset.h"
#include "finding.h"
#include "message.h"
#include "path.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Profile {
public:
    // The profile's text, read from the file named name (as findings and
    // problems name it). Nothing, and problem says "NAME:LINE:COLUMN: what
    // was expected" a line for each bad line, when a line is bad. doubts,
    // when given, gets "NAME:LINE:COLUMN: PATH: why" a line for each path
    // of a good line that no version has: a segment no version defines and
    // no Z-segment (PDI-3), a field past the last of its segment in every
    // version (PID-99).
    static std::optional<Profile> parse(std::string_view text, const std::string& name,
                                        std::string& problem, std::string* doubts = nullptr);

    // The values its table lines give, by table number ("0001"); a later
    // profile's line for the same table replaces an earlier one's.
    void addTables(std::map<std::string, std::vector<std::string>>& tables) const;

    // Appends the findings of its lines for one message to found, each
    // naming the profile's file and line; values compared as a person reads
    // them (escapes undone, in UTF-8 by converter when one is given). A
    // message that passes costs no allocation: values are compared where
    // they stand, and copied only to undo escapes or turn them into UTF-8.
    void check(const MessageView& message, const Utf8Converter* converter,
               std::vector<Finding>& found) const;

    Profile(const Profile&);
    Profile(Profile&&) noexcept;
    Profile& operator=(const Profile&);
    Profile& operator=(Profile&&) noexcept;
    ~Profile();

private:
    struct Line;
    struct LineReading; // profile.cpp: one line read into a Line or a table
    class LineCheck;    // profile.cpp: one line checked on one message
    Profile();
    static void doubt(const Line& line, std::string_view text, const std::string& name,
                      std::string& doubts);

    std::string name;
    std::vector<Line> lines;
    std::map<std::string, std::vector<std::string>> tables;
};

// What a run lets pass: --allow CODE|PATH drops the findings of that code
// or at that path, --warn CODE|PATH makes them warnings.
//
// A code is one of table 0357's: 0, 100-104, 200-207. A path is a field
// path or a segment's name (path.h) and matches the findings at it or
// below it: PID-3 those of PID-3 whole and of every repetition and part of
// it (PID-3[2].1), PID-3[2] those of its second repetition, OBX[*]-5 those
// of OBX-5 in any OBX, ZPI those of the first ZPI. A condition in brackets
// is refused: a finding has no message to test it on.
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
    struct Match {
        int code = -1; // or a path:
        std::optional<FieldPath> path;
        bool everyRepetition = false; // PID-3: no repetition written
    };
    static bool read(std::string_view codeOrPath, Match& match, std::string& problem);
    static bool matches(const Match& match, const Finding& finding);

    std::vector<Match> allowed;
    std::vector<Match> warned;
};
