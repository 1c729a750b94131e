#pragma once

// A condition on what a message says: PATH=VALUE, PATH!=VALUE,
// PATH~REGEX, PATH~*REGEX (the tests of valuetest.h), or * that always
// holds. Standard library only.
//
// Values are compared as a person reads them: escapes undone, in UTF-8.
// A path that chooses several values ([*], a condition in brackets) holds
// when any of them passes the test; with != when none of them is equal.
// One that chooses none passes no test but !=.

#include "charset.h"
#include "message.h"
#include "path.h"
#include "valuetest.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Condition : ValueTest {
    FieldPath path;
    std::string text; // as written

    // Whether it holds for the message: the values at its path as a person
    // reads them, escapes undone, turned into UTF-8 by converter when one
    // is given (otherwise in the message's own bytes).
    bool holds(const MessageView& message, const Utf8Converter* converter = nullptr) const;
};

// Whether the test holds for the values at path in the message, as
// Condition::holds has it: any value passes, or with != every one.
bool holdsAt(const ValueTest& test, const FieldPath& path, const MessageView& message,
             const Utf8Converter* converter = nullptr);

// The same within one segment of the path's name, the occurrence-th (from
// 1), for the values the path chooses there; in the one repetition of its
// field given, when repetition is not 0. A condition checked on each
// segment, or each repetition, of a path of several values.
bool holdsIn(const ValueTest& test, const FieldPath& path, const MessageView& message,
             const MessageView::Segment& segment, int occurrence, int repetition,
             const Utf8Converter* converter = nullptr);

// Whether every one of the conditions holds for the message.
bool allHold(const std::vector<Condition>& conditions, const MessageView& message,
             const Utf8Converter* converter = nullptr);

// The condition text writes, the value taken as it stands after the
// operator; its path may choose several values. Nothing, and problem says
// why, when it is none.
std::optional<Condition> parseCondition(std::string_view text, std::string& problem);
