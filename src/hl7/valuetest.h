#pragma once

// A test of one value, as a condition and a path's bracket make it:
// =VALUE, !=VALUE, ~REGEX (ECMAScript, searched anywhere in the value),
// ~*REGEX (the same without regard to the case of the letters A to Z), or
// * that always holds. Standard library only.
//
// ~* cannot be read as ~ and a regular expression: none begins with *, a
// quantifier with nothing before it. The test is of the text a person
// reads: escapes undone, in UTF-8. An absent value equals nothing, so
// !=VALUE holds for it and = (an empty value) holds for an absent or an
// empty one; a regular expression is searched in an absent value as in an
// empty one.

#include "separators.h"

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

class Utf8Converter;

struct ValueTest {
    enum Kind { Equals, Differs, Matches, Always };
    Kind kind = Always;
    std::string value;       // Equals, Differs: the value; Matches: the regular expression
    bool ignoreCase = false; // Matches: ~*
    std::shared_ptr<const std::regex> pattern; // Matches

    // A regular expression that is a plain text, maybe anchored (^ABC,
    // ABC$, ^ABC$, ABC): matched as text, the same but faster.
    struct Literal {
        std::string text;
        bool atStart = false;
        bool atEnd = false;
    };
    std::optional<Literal> literal;

    // Whether it holds for the text (nothing: absent).
    bool holdsFor(std::optional<std::string_view> text) const;
    // Whether it holds for a value as a message writes it (nothing:
    // absent): its escapes undone by marks when escaped, turned into UTF-8
    // by converter when one is given (otherwise read in its own bytes).
    bool holdsForWritten(std::optional<std::string_view> raw, bool escaped, const Separators& marks,
                         const Utf8Converter* converter) const;

    // "=", "!=", "~", "~*", or "*".
    std::string operatorText() const;
    // The same test: the same kind and value (however compiled).
    bool operator==(const ValueTest& other) const
    {
        return kind == other.kind && value == other.value && ignoreCase == other.ignoreCase;
    }
};

// The operator at the start of text into test's kind (and ignoreCase):
// its length, or 0 when text begins with none (problem left as it was).
// "==" and "!==" are refused (0, and problem says so), as a slip for "="
// and "!=": a value that begins with '=' is matched with ~^=.
std::size_t readOperator(std::string_view text, ValueTest& test, std::string& problem);

// Makes a Matches test's regular expression from its value: false, and
// problem says why, when it is none. Other kinds need nothing.
bool prepareTest(ValueTest& test, std::string& problem);
