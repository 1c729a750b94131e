#pragma once

// Text in JSON as the programs write it, a value at a time into their
// output, as Qt's writer would write it: the strings of a JSON Lines
// object or of a message shown as one.

#include <string>
#include <string_view>

// The inside of a JSON string: quote, backslash and control bytes escaped,
// the rest (UTF-8) as it is.
void appendJsonEscaped(std::string& out, std::string_view text);
// The same in its quotes.
void appendJsonString(std::string& out, std::string_view text);
// Text that need not be UTF-8 (a file's name, a set's name as MSH-18 wrote
// it) in quotes: a byte that begins no character becomes U+FFFD, as Qt
// reads it.
void appendJsonName(std::string& out, const std::string& text);
