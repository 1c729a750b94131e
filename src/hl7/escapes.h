#pragma once

// HL7 v2 escape sequences, by a message's own separators and escape
// character: the one reader and the one writer of them. Standard library
// only, but for a change of character set on the way (charset.h).
//
// Reading undoes \F\ \S\ \T\ \R\ \E\ (the field, component, subcomponent
// and repetition separators and the escape character), \P\ (the truncation
// character, where MSH-2 names one), \Xhh...\ (bytes in hexadecimal) and
// \.br\ (a line break, read as LF). Any other sequence (highlighting, a
// character set's switch, a local \Z..\) is kept as it stands, as is an
// escape character with no second one after it.
//
// Writing escapes each separator, the escape character and the truncation
// character, and writes the MLLP frame bytes (0x0B, 0x1C) in hexadecimal,
// so that a value can end neither its field nor its frame. A line break
// (CR, LF) is written in hexadecimal too, or, for a text meant for a
// person on one line, as a space.

#include "separators.h"

#include <string>
#include <string_view>

struct SetChange; // charset.h

// The value with its escapes undone, appended to out.
void appendUnescaped(std::string& out, std::string_view raw, const Separators& marks);
std::string unescaped(std::string_view raw, const Separators& marks);

// What a line break in a text becomes when it is written.
enum class LineBreaks {
    Hexadecimal, // \X0D\, \X0A\: read back as the same byte
    Spaces,      // a space: a text for people, kept on the line (ERR-8, MSA-3)
};

// The text as it is written in a message of those separators.
void appendEscaped(std::string& out, std::string_view text, const Separators& marks,
                   LineBreaks breaks = LineBreaks::Hexadecimal);
std::string escaped(std::string_view text, const Separators& marks,
                    LineBreaks breaks = LineBreaks::Hexadecimal);

// A value copied as it stands into a message of the same separators, but
// for a frame byte (0x0B, 0x1C), which is written in hexadecimal.
void appendFrameSafe(std::string& out, std::string_view raw, const Separators& marks);

// Calls text(part) for each run of a leaf's text with its escapes undone,
// and sequence(code) for each escape sequence this reader keeps as it
// stands (code without its escape characters): what the leaf says, whatever
// its separators.
template <class Text, class Sequence>
void forEachEscapedPiece(std::string_view raw, const Separators& marks, Text text,
                         Sequence sequence);

// A value as it stands in a message of the separators from (a field, a
// repetition, a component or a subcomponent), written into a message of the
// separators to: its parts joined by to's separators, each part's text
// written again in to's escapes, a kept sequence kept in to's escape
// character. It reads in to as it read in from. A sequence that cannot be
// kept in to (one of to's separators would break it, or to reads it as
// something else) goes as the text it stands as. With change, text past
// ASCII goes into the other message's character set on the way, its
// escapes undone first (a byte of a character may be a separator's).
void appendRecoded(std::string& out, std::string_view raw, const Separators& from,
                   const Separators& to, const SetChange* change = nullptr);
// A whole segment so: its name, then its fields; an MSH gets to's MSH-1
// and MSH-2, then its own fields from MSH-3.
void appendSegmentRecoded(std::string& out, std::string_view segment, const Separators& from,
                          const Separators& to, const SetChange* change = nullptr);

namespace escapes_detail {
// What the code between two escape characters stands for, appended to out;
// false when it is none this reader knows.
bool appendMeaning(std::string& out, std::string_view code, const Separators& marks);
} // namespace escapes_detail

template <class Text, class Sequence>
void forEachEscapedPiece(std::string_view raw, const Separators& marks, Text text,
                         Sequence sequence)
{
    std::string decoded;
    const auto flush = [&] {
        if (!decoded.empty())
            text(std::string_view(decoded));
        decoded.clear();
    };
    while (!raw.empty()) {
        const std::size_t begin = raw.find(marks.escape);
        const std::size_t end =
            begin == std::string_view::npos ? begin : raw.find(marks.escape, begin + 1);
        if (end == std::string_view::npos) {
            decoded += raw;
            break;
        }
        decoded += raw.substr(0, begin);
        const std::string_view code = raw.substr(begin + 1, end - begin - 1);
        if (!escapes_detail::appendMeaning(decoded, code, marks)) {
            flush();
            sequence(code);
        }
        raw.remove_prefix(end + 1);
    }
    flush();
}
