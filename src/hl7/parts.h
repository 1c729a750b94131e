#pragma once

// The parts of an HL7 v2 value split by one separator: fields by the field
// separator, repetitions, components, subcomponents. Standard library only.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

// The first sep in [p, end), or nullptr.
inline const char* findByte(const char* p, const char* end, char sep)
{
    return p == end ? nullptr : static_cast<const char*>(std::memchr(p, sep, std::size_t(end - p)));
}

// Where the kth sep (from 1) is at or after at in text; text's size when
// there are fewer. Eight bytes at a time: a field far into a segment lies
// past many bytes, and a byte at a time mispredicts at every separator.
inline std::size_t nthSeparator(std::string_view text, char sep, int k, std::size_t at = 0)
{
    const char* p = text.data();
    const std::size_t size = text.size();
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(sep);
        constexpr std::uint64_t low = 0x7f7f7f7f7f7f7f7full;
        for (; at + 8 <= size; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + at, 8);
            const std::uint64_t x = word ^ pattern;
            // The high bit of each byte that is sep, and of no other.
            std::uint64_t found = ~(((x & low) + low) | x | low);
            for (; found != 0; found &= found - 1)
                if (--k == 0)
                    return at + std::size_t(std::countr_zero(found) / 8);
        }
    }
    for (; at < size; ++at)
        if (p[at] == sep && --k == 0)
            return at;
    return size;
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

// The same eight bytes at a time, for the parts of a long text: the
// fields of a segment.
inline std::optional<std::string_view> nthPartFar(std::string_view text, char sep, int n)
{
    std::size_t at = 0;
    if (n > 1) {
        at = nthSeparator(text, sep, n - 1);
        if (at == text.size())
            return std::nullopt;
        ++at;
    }
    return text.substr(at, nthSeparator(text, sep, 1, at) - at);
}

// Whether text holds sep: eight bytes at a time, the last eight ending
// with the text over bytes already seen; a byte at a time when shorter.
inline bool holdsByte(std::string_view text, char sep)
{
    const std::size_t size = text.size();
    if (std::endian::native != std::endian::little || size < 8) {
        for (const char c : text)
            if (c == sep)
                return true;
        return false;
    }
    const std::uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(sep);
    const auto sepWithin = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        const std::uint64_t x = word ^ pattern;
        // A byte that is sep is a zero byte of x.
        return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
    };
    for (std::size_t at = 0; at + 8 < size; at += 8)
        if (sepWithin(at))
            return true;
    return sepWithin(size - 8);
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
