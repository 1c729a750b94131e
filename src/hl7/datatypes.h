#pragma once

// Whether a value is a value of its HL7 v2 primitive data type: numbers
// (NM, SI), dates and times (DT, TM, DTM, and TS's time) with their
// precisions and offsets from UTC. Standard library only.

#include <string>
#include <string_view>

// What is wrong with value as a value of type, as the standard writes
// types ("NM", "DTM"), in words that say what was expected ("not a date
// YYYY[MM[DD]]: 2026-01-15"); empty when it is one, or when type is no
// type this checks (ST, ID, IS and the like take any text). An empty
// value, and "" (the HL7 null), are values of every type. The value as a
// person reads it, escapes undone; a TS's value is its first component,
// the time. version as MSH-12 writes it, for the forms that changed
// between versions (before 2.3 a date is YYYYMMDD and a time HHMM at the
// least). A valid value costs no allocation: the text is made only for a
// value that is wrong.
std::string primitiveProblem(std::string_view type, std::string_view value,
                             std::string_view version);
