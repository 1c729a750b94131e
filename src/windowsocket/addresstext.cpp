#include "addresstext.h"

#include <array>

namespace {

constexpr bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One number of an address from at: decimal, octal after a 0, hexadecimal
// after 0x, at most 32 bits; at is left after it. False when none is there.
bool readPart(std::string_view text, std::size_t& at, std::uint64_t& value)
{
    const auto byteAt = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    // Every part begins with a digit.
    if (!isDigit(byteAt(at)))
        return false;
    value = 0;
    unsigned base = 10;
    bool sawDigit = false;
    if (byteAt(at) == '0') {
        ++at;
        if (byteAt(at) == 'x' || byteAt(at) == 'X') {
            base = 16;
            ++at;
        } else {
            base = 8;
            sawDigit = true;
        }
    }
    for (;;) {
        const char c = byteAt(at);
        int digit = -1;
        if (base == 16)
            digit = hexValue(c);
        else if (isDigit(c)) {
            digit = c - '0';
            if (base == 8 && digit > 7)
                return false;
        }
        if (digit < 0)
            break;
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu)
            return false;
        sawDigit = true;
        ++at;
    }
    return sawDigit;
}

} // namespace

std::uint32_t inetAddr(std::string_view text)
{
    // A NUL ends the text, as it ends a C string.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);

    std::array<std::uint64_t, 3> parts{};
    std::size_t partCount = 0;
    std::size_t i = 0;
    std::uint64_t value = 0;
    for (;;) {
        if (!readPart(text, i, value))
            return InetAddrNone;
        if (i >= text.size() || text[i] != '.')
            break;
        if (partCount == parts.size() || value > 0xFF)
            return InetAddrNone;
        parts[partCount++] = value;
        ++i;
    }
    if (i < text.size() && !isCSpace(text[i]))
        return InetAddrNone;

    // The last part fills the bytes that the dotted parts leave.
    static constexpr std::array<std::uint64_t, 4> lastPartMax{0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu,
                                                              0xFFu};
    if (value > lastPartMax[partCount])
        return InetAddrNone;
    std::uint64_t address = value;
    for (std::size_t k = 0; k < partCount; ++k)
        address |= parts[k] << (24 - 8 * k);
    return static_cast<std::uint32_t>(address);
}

std::int32_t portFromText(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Unsigned arithmetic wraps around by definition; the signed result is
    // the same bits.
    std::uint32_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}
