#pragma once

// A field path: where a value stands in an HL7 v2 message, or which values
// it chooses where a message has several. Standard library only.
//
//   PID                   the first PID segment, whole
//   OBX[3]-5              OBX-5 of the third OBX segment
//   PID-5                 the first repetition of PID-5
//   PID-3[2].1            the first component of PID-3's second repetition
//   PID-5.1.2             its second subcomponent
//   OBX[*]-5              OBX-5 of every OBX, in order
//   PID-3[*].1            the first component of every repetition of PID-3
//   OBX[3.2=Potassium]-5  OBX-5 of every OBX whose OBX-3.2 is Potassium
//   PID-3[5=MR].1         the first component of every repetition of PID-3
//                         whose fifth component is MR
//
// Indexes count from 1. A path without [n] names the first segment of that
// name, or the first repetition of the field.
//
// [*] lets every segment of the name, or every repetition of the field,
// through (a field that is absent or empty has none). A condition in
// brackets lets through those where it holds: a path within the segment (a
// field, with [n] if need be, a component, a subcomponent: 3.2, 3[2].1) or
// within the repetition (a component, a subcomponent: 5, 4.1), one of the
// value tests' operators (=, !=, ~, ~*), and the value, which runs to the
// ']' ('-' and spaces included). A value that holds ']' or '"', or begins
// with '=', is written in double quotes, with \" and \\ inside:
// OBX[3.2~"^[KN]A$"]-5.

#include "valuetest.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct PathFilter;

struct FieldPath {
    // In place of an index: every segment, or every repetition, that the
    // bracket lets through.
    static constexpr int Every = 0;

    std::string segment; // three letters or digits, as the message writes it
    int occurrence = 1;  // which segment of that name, or Every
    int field = 0;       // 0: the whole segment
    int repetition = 1;  // which repetition, or Every
    int component = 0;    // 0: the whole repetition
    int subcomponent = 0; // 0: the whole component
    // With Every: the bracket's condition; none for [*].
    std::shared_ptr<const PathFilter> segmentFilter = nullptr;
    std::shared_ptr<const PathFilter> repetitionFilter = nullptr;

    // Names one value at most: no [*] and no condition.
    bool single() const { return occurrence != Every && repetition != Every; }

    // The path as written here: "OBX[3]-5", "PID-3[2].1", "OBX[3.2=K]-5";
    // [1] left out. It reads back as the same path.
    std::string text() const;
    // The same path: the same indexes, and conditions of the same text.
    bool operator==(const FieldPath& other) const;
};

// A bracket's condition: the value at a path within the segment (from its
// field on; at.segment is the segment's name) or within the repetition
// (at.field 0, from its component on), and its test.
struct PathFilter {
    FieldPath at;
    ValueTest test;

    bool operator==(const PathFilter&) const = default;
};

// What a caller takes: One, paths that name one value (a number in each
// bracket, or none); Several, [*] and conditions too.
enum class PathForm { One, Several };

// The path text names, or nothing, with problem saying at which column
// (from 1) it goes wrong and why.
std::optional<FieldPath> parseFieldPath(std::string_view text, std::string& problem,
                                        PathForm form = PathForm::One);

// The path that begins text, ending before the first of stops met outside
// its brackets, its length in used: "OBX[3.2=A B]-5" of "OBX[3.2=A B]-5=X"
// with stops "=!~". Nothing, and problem says at which column and why,
// when text begins with no path.
std::optional<FieldPath> readFieldPath(std::string_view text, std::string_view stops,
                                       std::size_t& used, std::string& problem,
                                       PathForm form = PathForm::One);

// A value written in double quotes, its '"' at text[at], with a backslash
// before a quote or a backslash inside standing for it: appended to out, and at
// moved past its closing quote. False, and at unchanged, when none closes
// it. Paths' brackets, rules' values and rules' texts are quoted so.
bool readQuotedValue(std::string_view text, std::size_t& at, std::string& out);

// The length of the path that begins text and ends before the first of
// stops outside its brackets: 14 in "OBX[3.2=A B]-5=X" with stops "=!~".
// When text begins with no path, the length up to its first stop (where
// the path then reads with its problem).
std::size_t fieldPathLength(std::string_view text, std::string_view stops);
