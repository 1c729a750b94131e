#pragma once

// The character set of a message's text, and its conversion to UTF-8 for
// a person or for JSON, and back from UTF-8 for the texts a program writes
// into a message (a rule's text, a CSV file's values). MSH-18 names the set
// as HL7 table 0211 does ("8859/1", "UNICODE UTF-8", ...); the conversion
// both ways is glibc's iconv's. Standard library and the C library's iconv
// only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// True when the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);
// True when no byte is past 0x7F: text that reads alike in every set that
// keeps ASCII, and needs no conversion into one.
bool allAscii(std::string_view bytes);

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
    // The other way: UTF-8 text written in the set. A character the set
    // cannot hold (or a byte that begins no UTF-8 character) becomes '?',
    // and lost says so. Into UTF-8 the text stays as it is.
    std::string convertBack(std::string_view text, bool& lost) const;
    // Both name the same set ("8859/1", "ISO IR100" and "iso-8859-1" do).
    bool sameSet(const Utf8Converter& other) const { return system == other.system; }

private:
    struct Handle;
    std::string given;
    std::string system; // the name iconv knows the set by, in capitals
    bool utf8 = false;  // no conversion: the bytes are checked only
    bool ascii = true;
    std::shared_ptr<Handle> handle;
};

// UTF-8 text written in the set of converter, as convertBack writes it;
// with no converter (a set the system does not convert) its ASCII stays
// and every other character becomes '?'. lost: true when one did.
std::string inCharset(std::string_view text, const Utf8Converter* converter, bool& lost);

// Text copied from a message of one set into a message of another: read
// into UTF-8 by from, written back by to.
struct SetChange {
    const Utf8Converter& from;
    const Utf8Converter& to;
    void append(std::string& out, std::string_view text) const;
};
