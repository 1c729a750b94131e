#pragma once

// A message's values as a person reads them, in UTF-8, and the converters
// that turn its bytes into UTF-8, each opened once. The set is chosen one
// way for every program, by messageCharset (charset.h): the set MSH-18
// names; without one, the one given (inspect's --charset), else UTF-8 when
// the message's bytes are valid UTF-8, else 8859/1. Standard library only.

#include "charset.h"
#include "message.h"

#include <map>
#include <memory>
#include <string>

// The set MSH-18 names: its first repetition, its escapes undone, trailing
// blanks cut; empty when it names none.
std::string declaredCharset(const MessageView& view);

// The set a message is written in, by its HL7 name: MSH-18's first
// repetition (its escapes undone, trailing blanks cut); without one,
// fallback; without either, as the bytes show it: "UNICODE UTF-8" when they
// are well-formed UTF-8, "8859/1" when not. utf8: true when the caller
// knows the bytes to be UTF-8 already (plain ASCII), so that they are not
// checked again; set when they were found to be.
std::string messageCharset(const MessageView& view, const std::string& fallback, bool& utf8);
// What a person reads of a value, appended to out: a leaf's escapes
// undone, in UTF-8 by converter (in the message's own bytes when none is
// given). False, and nothing appended, when the value is absent.
inline bool appendReadable(std::string& out, const FieldValue& value, const Separators& marks,
                           const Utf8Converter* converter);
// The same for a value with escapes to undo or bytes to convert.
bool appendConverted(std::string& out, const FieldValue& value, const Separators& marks,
                     const Utf8Converter* converter);

// The converters of the character sets met, each opened once.
class Charsets {
public:
    // given: the set of messages whose MSH-18 is empty; empty for the
    // guess.
    explicit Charsets(std::string given = {});

    // The converter for the message; nothing, and problem says why, when
    // its MSH-18 names a set the system does not convert. checked: the
    // bytes are known valid UTF-8 (ASCII, say), or were found so on the way.
    const Utf8Converter* forMessage(const MessageView& view, std::string& problem, bool& checked);
    // The converter for the set of that name (an HL7 name or iconv's);
    // nothing, and problem says why, when the system does not convert it.
    const Utf8Converter* named(const std::string& name, std::string& problem);

private:
    std::string given;
    std::map<std::string, std::unique_ptr<Utf8Converter>, std::less<>> open;
    // Those of the sets a message without MSH-18 is read in, once opened.
    const Utf8Converter* guessedUtf8 = nullptr;
    const Utf8Converter* guessedLatin1 = nullptr;
};

// Inline: -f takes this for every value it prints.
inline bool appendReadable(std::string& out, const FieldValue& value, const Separators& marks,
                           const Utf8Converter* converter)
{
    if (!value.present())
        return false;
    // Text with no escape, in UTF-8 already: nothing to undo or convert
    // (unless a separator past ASCII cut a character).
    if (!value.escaped && (!converter || (converter->identity() && marks.ascii()))) {
        out += value.raw;
        return true;
    }
    return appendConverted(out, value, marks, converter);
}
