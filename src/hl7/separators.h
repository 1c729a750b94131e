#pragma once

// The separators of an HL7 v2 message, read as the message itself declares
// them at the start of its MSH segment. Standard library only.

#include <optional>
#include <string>
#include <string_view>

struct Separators {
    char field = '|';
    char component = '^';
    char repetition = '~';
    char escape = '\\';
    char subcomponent = '&';
    // MSH-2 as the message wrote it: the encoding characters, in the order
    // above (v2.7 adds a truncation character, kept as it is).
    std::string encoding = "^~\\&";

    // The truncation character of v2.7 on (MSH-2's fifth), or 0 for none.
    char truncation() const { return encoding.size() > 4 ? encoding[4] : 0; }
    // No separator is past ASCII, so none is a byte of a UTF-8 character:
    // split there, text found valid UTF-8 is so in every part.
    bool ascii() const
    {
        return ((field | component | repetition | escape | subcomponent) & 0x80) == 0;
    }
    // The same five separators (the truncation character aside).
    bool sameAs(const Separators& other) const
    {
        return field == other.field && component == other.component
               && repetition == other.repetition && escape == other.escape
               && subcomponent == other.subcomponent;
    }
};

// The separators a message declares: "MSH", the field separator, then the
// encoding characters (MSH-2) up to the next field separator or the end of
// the segment. Nothing when the message does not start so, or when MSH-2
// is too short to name the component, repetition, escape and subcomponent
// separators (why: in problem).
std::optional<Separators> readSeparators(std::string_view message, std::string& problem);
// The same into marks, their storage kept (a reader of many messages);
// false when the message names none.
bool readSeparators(std::string_view message, Separators& marks, std::string& problem);
