#pragma once

// What the command-line programs read from their command lines alike: a
// host and port, --show's value, whether to colour, and the help text;
// numbers with units are units.h's.

#include "console.h"
#include "units.h"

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

// --show's value: marks, raw or none; nothing for another word.
std::optional<Show> showNamed(const QString& text);

// Whether output is coloured, by --color's WHEN (auto, always or never, in
// either case; nothing for another word) and whether the output is a
// terminal. auto colours a terminal, unless NO_COLOR is set to anything
// (no-color.org) or TERM says the terminal is dumb.
std::optional<bool> colourFor(const QString& when, bool terminal);

// The parser's help text, its usage line naming the program rather than
// the path it was run by (arguments: the whole command line).
std::string helpTextOf(const QCommandLineParser& parser, const QStringList& arguments,
                       const QString& program);
