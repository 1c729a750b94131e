#pragma once

// Segments of HL7 v2 text as it comes from files and peers: a line break of
// any kind (CR, the HL7 terminator, or LF, or CR LF) ends a segment.
// Standard library only.

#include <algorithm>
#include <string_view>

// Calls visit(segment) with each segment of text in order, empty ones
// included, without its line break; the last one need not end with a
// break. Stops early when visit returns false.
template <class Visit> void forEachSegment(std::string_view text, Visit visit)
{
    std::size_t at = 0;
    while (at < text.size()) {
        // The first CR, then an LF before it, each found with one memchr
        // over the bytes (find_first_of with a set of two would call memchr
        // on the set for every byte: once the sender's costliest line).
        const std::size_t cr = std::min(text.find('\r', at), text.size());
        const std::size_t lf = text.substr(at, cr - at).find('\n');
        const std::size_t end = lf == std::string_view::npos ? cr : at + lf;
        if (end == text.size()) {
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
