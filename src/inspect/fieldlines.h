#pragma once

// The lines -f prints for a message when a path chooses several values
// ([*], a condition in brackets): one line for each segment, or each
// repetition, that those paths choose, their values side by side, and the
// paths of one value repeated on every line.
//
// Paths of several go on one line when they choose among the same things:
// the segments of one name (OBX[*]-3.2, OBX[8=H]-5), the repetitions of one
// field (PID-3[*].1, PID-3[*].5), or both (NK1[*]-2[*].1). A path shows its
// value on the lines of what it chooses, and an empty column on the others;
// a message where they choose nothing gets one line, their columns empty.

#include "options.h"
#include "reading.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A line's values, one for each -f path in order: nothing for an empty
// column.
using FieldLine = std::vector<std::optional<std::string>>;

// Why these paths cannot share lines (paths of several that choose among
// different segments or fields would pair every value of one with every
// value of the other); empty when they can.
std::string pathsThatMultiply(const std::vector<InspectOptions::Field>& fields);

// Calls line(values) for each line of the message, in the message's order.
void forEachFieldLine(const Reading& reading, const std::vector<InspectOptions::Field>& fields,
                      const std::function<void(const FieldLine&)>& line);
