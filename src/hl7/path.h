#pragma once

// A field path: where a value stands in an HL7 v2 message. Standard
// library only.
//
//   PID            the first PID segment, whole
//   OBX[3]-5       OBX-5 of the third OBX segment
//   PID-5          the first repetition of PID-5
//   PID-3[2].1     the first component of PID-3's second repetition
//   PID-5.1.2      its second subcomponent
//
// Indexes count from 1. A path without [n] names the first segment of that
// name, or the first repetition of the field.

#include <optional>
#include <string>
#include <string_view>

struct FieldPath {
    std::string segment; // three letters or digits, as the message writes it
    int occurrence = 1;  // which segment of that name
    int field = 0;       // 0: the whole segment
    int repetition = 1;
    int component = 0;    // 0: the whole repetition
    int subcomponent = 0; // 0: the whole component

    // The path as written here: "OBX[3]-5", "PID-3[2].1"; [1] left out.
    std::string text() const;
    bool operator==(const FieldPath&) const = default;
};

// The path text names, or nothing, with problem saying at which column
// (from 1) it goes wrong and why.
std::optional<FieldPath> parseFieldPath(std::string_view text, std::string& problem);
