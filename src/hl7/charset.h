#pragma once

// The character set of a message's text, and its conversion to UTF-8 for
// a person or for JSON. MSH-18 names the set as HL7 table 0211 does
// ("8859/1", "UNICODE UTF-8", ...); the conversion is glibc's iconv's.
// Standard library and the C library's iconv only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class MessageView;

// True when the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);

// The set a message is written in, by its HL7 name: MSH-18's first
// repetition (its escapes undone, trailing blanks cut); without one,
// fallback; without either, as the bytes show it: "UNICODE UTF-8" when they
// are well-formed UTF-8, "8859/1" when not. utf8: true when the caller
// knows the bytes to be UTF-8 already (plain ASCII), so that they are not
// checked again; set when they were found to be.
std::string messageCharset(const MessageView& view, const std::string& fallback, bool& utf8);
// The same guess for bytes that are no message.
std::string guessedCharset(std::string_view bytes);

class Utf8Converter {
public:
    // A converter from the set a name stands for: an HL7 name (table 0211,
    // any case) or a name iconv knows ("ISO-8859-2", "CP1252"). Nothing,
    // and problem saying why, when the converter knows no such set.
    static std::optional<Utf8Converter> open(std::string_view name, std::string& problem);

    // The name as HL7 or the user gave it.
    const std::string& name() const { return given; }
    // UTF-8 already: text is checked, never converted.
    bool identity() const { return utf8; }
    // ASCII text (no byte past 0x7F) reads as itself: true of UTF-8, the
    // 8859 sets and most others, not of UTF-16 or of JIS X 0201 (whose
    // 0x5C is the yen sign).
    bool keepsAscii() const { return ascii; }

    // The bytes in UTF-8. A byte the set does not define becomes U+FFFD,
    // and invalid says so.
    std::string convert(std::string_view bytes, bool& invalid) const;

private:
    struct Handle;
    std::string given;
    bool utf8 = false; // no conversion: the bytes are checked only
    bool ascii = true;
    std::shared_ptr<Handle> handle;
};
