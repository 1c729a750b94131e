#pragma once

// Segments of HL7 v2 text as it comes from files and peers: a line break of
// any kind (CR, the HL7 terminator, or LF, or CR LF) ends a segment.
// Standard library only.

#include <algorithm>
#include <string_view>

// Where the first segment of text ends: its first CR or LF, or its end.
inline std::size_t segmentEnd(std::string_view text)
{
    const std::size_t cr = std::min(text.find('\r'), text.size());
    return std::min(text.substr(0, cr).find('\n'), cr);
}

// Calls visit(segment, lineBreak) with each segment of text in order,
// empty ones included, and the line break that ends it ("\r", "\n", "\r\n",
// or empty for a last segment with none). Stops early when visit returns
// false.
template <class Visit> void forEachLine(std::string_view text, Visit visit)
{
    // The next CR and the next LF, each found with one memchr over the
    // bytes and kept until passed: a file of LF alone is not searched for a
    // CR again on every line.
    std::size_t cr = std::min(text.find('\r'), text.size());
    std::size_t lf = std::min(text.find('\n'), text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (cr < at)
            cr = std::min(text.find('\r', at), text.size());
        if (lf < at)
            lf = std::min(text.find('\n', at), text.size());
        const std::size_t end = std::min(cr, lf);
        if (end == text.size()) {
            visit(text.substr(at), std::string_view());
            return;
        }
        // CR LF is one line break.
        const std::size_t length = text[end] == '\r' && lf == end + 1 ? 2 : 1;
        if (!visit(text.substr(at, end - at), text.substr(end, length)))
            return;
        at = end + length;
    }
}

// Calls visit(segment) with each segment of text in order, empty ones
// included, without its line break; the last one need not end with a
// break. Stops early when visit returns false.
template <class Visit> void forEachSegment(std::string_view text, Visit visit)
{
    forEachLine(text, [&](std::string_view segment, std::string_view) { return visit(segment); });
}

// Whether two segment names are the same, byte by byte: a few bytes,
// compared for every segment of every message looked into, where a call to
// memcmp costs more.
inline bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Whether a line of a message is a segment: three letters or digits (its
// name), then the field separator or nothing more. A note typed between
// segments is none, and neither is a line cut from the one before it.
inline bool isSegment(std::string_view line, char fieldSeparator)
{
    const auto nameByte = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    return line.size() >= 3 && nameByte(line[0]) && nameByte(line[1]) && nameByte(line[2])
           && (line.size() == 3 || line[3] == fieldSeparator);
}
