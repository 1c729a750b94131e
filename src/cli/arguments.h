#pragma once

// What both command-line programs read from their command lines alike: a
// host and port, and whole numbers.

#include "console.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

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

// A duration in seconds: a number followed by ms, s, m or h, or by nothing,
// and then in unit seconds (1 for seconds, 0.001 for milliseconds).
// Nothing for another text, or one below 0 or not finite.
std::optional<double> durationSeconds(const QString& text, double unit);

// A size in bytes: a whole number followed by K or KiB, M or MiB, G or GiB
// (powers of 1024), or by nothing. Nothing for another text.
std::optional<std::int64_t> byteSize(const QString& text);

// --show's value: marks, raw or none; nothing for another word.
std::optional<Show> showNamed(const QString& text);

// The parser's help text, its usage line naming the program rather than
// the path it was run by (arguments: the whole command line).
std::string helpTextOf(const QCommandLineParser& parser, const QStringList& arguments,
                       const QString& program);
