#pragma once

// The message header (MSH) of an HL7 v2 message: its separators and its
// fields, read as the message itself declares them, and a field of it
// replaced. Standard library only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Separators {
    char field = '|';
    char component = '^';
    char repetition = '~';
    char escape = '\\';
    char subcomponent = '&';
    // MSH-2 as the message wrote it: the encoding characters, in the order
    // above (v2.7 adds a truncation character, kept as it is).
    std::string encoding = "^~\\&";
};

// The separators a message declares: "MSH", the field separator, then the
// encoding characters (MSH-2) up to the next field separator or the end of
// the segment. Nothing when the message does not start so, or when MSH-2
// is too short to name the component, repetition, escape and subcomponent
// separators (why: in problem).
std::optional<Separators> readSeparators(std::string_view message, std::string& problem);

class Header {
public:
    // The header at the start of the message: "MSH", the field separator,
    // then the encoding characters up to the next field separator. Nothing
    // when the message does not start so, or when MSH-2 is too short to
    // name the component, repetition, escape and subcomponent separators
    // (why: in problem).
    static std::optional<Header> read(std::string_view message, std::string& problem);

    const Separators& separators() const { return marks; }
    // MSH-n as it stands (MSH-1 the field separator, MSH-2 the encoding
    // characters); empty when the segment has no such field.
    std::string_view field(int n) const;
    // A component (from 1) of MSH-n; empty when absent.
    std::string_view component(int n, int c) const;

    // The message with MSH-n (n from 3) replaced by value, fields added when
    // the segment has fewer; the rest of the message as it was.
    std::string withField(int n, std::string_view value) const;

private:
    std::string_view message;
    std::string_view segment; // MSH up to its end of segment
    Separators marks;
    // Where each field from MSH-3 on begins, and where the segment ends.
    std::vector<std::size_t> starts;
};
