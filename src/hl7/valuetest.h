#pragma once

// A test of one value, as a condition and a path's bracket make it:
// =VALUE, !=VALUE, ~REGEX (Perl-compatible, PCRE2's, searched anywhere in
// the value), ~*REGEX (the same without regard to case, in every script),
// or * that always holds. Standard library, with PCRE2 behind it.
//
// ~* cannot be read as ~ and a regular expression: none begins with *, a
// quantifier with nothing before it. The test is of the text a person
// reads: escapes undone, in UTF-8; a regular expression reads it in
// characters (\w, \d and \b in every script), and bytes that are no UTF-8
// are matched by nothing, and are no error. An absent value equals nothing, so
// !=VALUE holds for it and = (an empty value) holds for an absent or an
// empty one; a regular expression is searched in an absent value as in an
// empty one.
//
// A regular expression is matched by PCRE2's JIT where it can be, else by
// its interpreter, in bounded time and memory whatever the value's length:
// a search that reaches PCRE2's match limit, or the memory it is given, is
// undecided. An undecided search is taken as no match, so that a
// condition holds only for what its expression was seen to match, and is
// said once for each expression (setUndecidedReport).
#include "separators.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class Utf8Converter;
struct CompiledPattern; // valuetest.cpp: PCRE2's code, shared by the threads that match

struct ValueTest {
    enum Kind { Equals, Differs, Matches, Always };
    Kind kind = Always;
    std::string value;       // Equals, Differs: the value; Matches: the regular expression
    bool ignoreCase = false; // Matches: ~*
    std::shared_ptr<const CompiledPattern> pattern; // Matches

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

// What a person reads of a value as a message writes it, as
// holdsForWritten reads it: its escapes undone by marks when escaped, in
// UTF-8 by converter when one is given. The value itself when nothing is
// undone or turned (no copy made), else the text made in storage.
std::string_view readableText(std::string_view raw, bool escaped, const Separators& marks,
                              const Utf8Converter* converter, std::string& storage);

// The operator at the start of text into test's kind (and ignoreCase):
// its length, or 0 when text begins with none (problem left as it was).
// "==" and "!==" are refused (0, and problem says so), as a slip for "="
// and "!=": a value that begins with '=' is matched with ~^=.
std::size_t readOperator(std::string_view text, ValueTest& test, std::string& problem);

// Makes a Matches test's regular expression from its value: false, and
// problem says why (PCRE2's words), when it is none; at is then where in
// the value the problem lies (its byte, from 0). Other kinds need nothing.
bool prepareTest(ValueTest& test, std::string& problem, std::size_t& at);

// Where an undecided search is said: once for each regular expression
// (and every copy of its test), from whichever thread met it, text being
// a line without the program's name. The programs say it through their
// console; until one is set, "warning: text" goes to standard error. Set
// before matching begins.
using UndecidedReport = void (*)(const std::string& text);
void setUndecidedReport(UndecidedReport report);
