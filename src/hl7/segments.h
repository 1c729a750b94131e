#pragma once

// Segments of HL7 v2 text as it comes from files and peers: a line break of
// any kind (CR, the HL7 terminator, or LF, or CR LF) ends a segment.
// Standard library only.

#include <string_view>

// Calls visit(segment) with each segment of text in order, empty ones
// included, without its line break; the last one need not end with a
// break. Stops early when visit returns false.
template <class Visit> void forEachSegment(std::string_view text, Visit visit)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            visit(text.substr(at));
            return;
        }
        if (!visit(text.substr(at, end - at)))
            return;
        at = end + 1;
        // CR LF is one line break.
        if (text[end] == '\r' && at < text.size() && text[at] == '\n')
            ++at;
    }
}
