#pragma once

// A condition on what a message says: PATH=VALUE, PATH!=VALUE or
// PATH~REGEX (ECMAScript, searched anywhere in the value), or * that
// always holds. Standard library only.
//
// Values are compared as a person reads them: escapes undone, in UTF-8.
// An absent value equals nothing, so PATH!=VALUE holds for it, and PATH=
// (an empty value) holds for an absent or an empty one; a regular
// expression is searched in an absent value as in an empty one.

#include "charset.h"
#include "message.h"
#include "path.h"

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

struct Condition {
    enum Kind { Equals, Differs, Matches, Always };
    Kind kind = Always;
    FieldPath path;
    std::string value;                  // for Equals and Differs
    std::shared_ptr<const std::regex> pattern; // for Matches
    std::string text;                   // as written

    // Whether it holds for the value at its path (nothing: absent).
    bool holdsFor(std::optional<std::string_view> value) const;
    // Whether it holds for the message: the value at its path as a person
    // reads it, escapes undone, turned into UTF-8 by converter when one is
    // given (otherwise in the message's own bytes).
    bool holds(const MessageView& message, const Utf8Converter* converter = nullptr) const;

    // A regular expression that is a plain text, maybe anchored (^ABC,
    // ABC$, ^ABC$, ABC): matched as text, the same but faster.
    struct Literal {
        std::string text;
        bool atStart = false;
        bool atEnd = false;
    };
    std::optional<Literal> literal;
};

// Whether every one of the conditions holds for the message.
bool allHold(const std::vector<Condition>& conditions, const MessageView& message,
             const Utf8Converter* converter = nullptr);

// The condition text writes, the value taken as it stands after the
// operator. Nothing, and problem says why, when it is none.
std::optional<Condition> parseCondition(std::string_view text, std::string& problem);
