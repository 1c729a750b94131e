#pragma once

// What obrantis-send expects of every reply (--expect): a condition as the
// listener's rules have them, PATH=VALUE, PATH!=VALUE, PATH~REGEX or
// PATH~*REGEX, whose value may name a value of the message sent:
// MSA-2=${sent:MSH-10}. Values are compared as obrantis-inspect reads them:
// escapes undone, in UTF-8 from the set each message's MSH-18 names (or as
// inspect guesses). Standard library only.

#include "condition.h"
#include "message.h"
#include "messagecharset.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Expectation {
public:
    // Nothing, and problem says why, when text is no expectation.
    static std::optional<Expectation> parse(std::string_view text, std::string& problem);

    // As given on the command line.
    const std::string& text() const { return condition.text; }
    // What to say of a segment it names that no HL7 version defines (and
    // is no Z-segment), a misspelling most likely; empty when there is none.
    const std::string& undefinedSegments() const { return undefined; }

    // Whether the reply meets it; sent is the message as it went out, and
    // charsets the converters the two are read with. When not, expected
    // says what was expected (the sent values filled in) and came what came
    // ("nothing" for an absent value, or none chosen).
    bool check(const MessageView& reply, const MessageView& sent, Charsets& charsets,
               std::string& expected, std::string& came) const;

private:
    // The value in pieces: literal text, or a path of the message sent.
    struct Piece {
        std::string literal;
        std::optional<FieldPath> sent;
    };
    // What undefinedSegments() says, from the condition's path and the
    // values of the message sent that it names.
    void noteUndefinedSegments();

    Condition condition;
    std::vector<Piece> pieces;
    bool namesSent = false;
    std::string undefined;
};
