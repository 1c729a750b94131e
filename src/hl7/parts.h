#pragma once

// The parts of an HL7 v2 value split by one separator: fields by the field
// separator, repetitions, components, subcomponents. Standard library only.

#include <cstring>
#include <optional>
#include <string_view>

// The first sep in [p, end), or nullptr.
inline const char* findByte(const char* p, const char* end, char sep)
{
    return p == end ? nullptr : static_cast<const char*>(std::memchr(p, sep, std::size_t(end - p)));
}

// The nth part (from 1) of text split by sep, nothing when text has fewer
// parts. Text with no separator is one part, itself. A byte at a time:
// the parts of a message are short, shorter than a call to memchr costs.
inline std::optional<std::string_view> nthPart(std::string_view text, char sep, int n)
{
    std::size_t at = 0;
    const std::size_t size = text.size();
    for (int i = 1; i < n; ++i) {
        while (at < size && text[at] != sep)
            ++at;
        if (at == size)
            return std::nullopt;
        ++at;
    }
    std::size_t stop = at;
    while (stop < size && text[stop] != sep)
        ++stop;
    return text.substr(at, stop - at);
}

// Calls visit(n, part) for each part of text split by sep, n from 1.
// Stops early when visit returns false.
template <class Visit> void forEachPart(std::string_view text, char sep, Visit visit)
{
    const char* p = text.data();
    const char* end = p + text.size();
    for (int n = 1;; ++n) {
        const char* found = findByte(p, end, sep);
        const char* stop = found ? found : end;
        if (!visit(n, std::string_view(p, std::size_t(stop - p))) || !found)
            return;
        p = stop + 1;
    }
}
