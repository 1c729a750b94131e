#pragma once

// HL7 v2 escape sequences, by a message's own separators and escape
// character. Standard library only.
//
// Reading undoes \F\ \S\ \T\ \R\ \E\ (the field, component, subcomponent
// and repetition separators and the escape character), \P\ (the truncation
// character, where MSH-2 names one), \Xhh...\ (bytes in hexadecimal) and
// \.br\ (a line break, read as LF). Any other sequence (highlighting, a
// character set's switch, a local \Z..\) is kept as it stands, as is an
// escape character with no second one after it.
//
// Writing escapes each separator and the escape character, and writes CR,
// LF and the MLLP frame bytes (0x0B, 0x1C) in hexadecimal, so that a value
// can neither end its segment nor its frame.

#include "header.h"

#include <string>
#include <string_view>

// The value with its escapes undone, appended to out.
void appendUnescaped(std::string& out, std::string_view raw, const Separators& marks);
std::string unescaped(std::string_view raw, const Separators& marks);

// The value as it is written in a message of those separators.
std::string escapedValue(std::string_view value, const Separators& marks);
void appendEscapedValue(std::string& out, std::string_view value, const Separators& marks);
