#pragma once

// What both command-line programs read from their command lines alike: a
// host and port, and whole numbers.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

struct HostPort {
    std::string host; // empty: none was given
    std::uint16_t port = 0;
};

// "HOST:PORT", with an IPv6 address in brackets ("[::1]:6711"); with
// hostOptional, "PORT" alone too. Ports from lowestPort to 65535. Nothing,
// and problem says why, when the text is none of these.
std::optional<HostPort> parseHostPort(const QString& text, bool hostOptional, int lowestPort,
                                      QString& problem);

// A whole number in [low, high]: nothing else, no sign, no blanks.
bool wholeNumber(const QString& text, std::int64_t low, std::int64_t high, std::int64_t& value);
