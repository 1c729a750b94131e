#pragma once

// Conversions of the operator's address and port texts. Pure functions:
// nothing here looks a name up or touches a socket.

#include <cstdint>
#include <string_view>

// The IPv4 address that the classic inet_addr() makes of a text, in host
// byte order: dotted a.b.c.d, or the shorter a.b.c, a.b and a whose last
// part fills the remaining bytes; each part decimal, octal with a leading 0
// or hexadecimal with a leading 0x. The text may end in white space followed
// by anything. Every other text gives the failure value, which is the
// all-ones address 255.255.255.255.
inline constexpr std::uint32_t InetAddrNone = 0xFFFFFFFFu;
std::uint32_t inetAddr(std::string_view text);

// The port text as a 32-bit signed number: leading C white space, one
// optional sign, decimal digits up to the first non-digit. Wraps around in
// 32 bits; no digits give 0.
std::int32_t portFromText(std::string_view text);

// The port that a connection reaches: the low 16 bits.
constexpr std::uint16_t wirePort(std::int32_t port)
{
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);
}
