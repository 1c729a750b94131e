#pragma once

// The acknowledgement code of a reply: the first field of its MSA segment
// (MSA-1). Standard library only.

#include <optional>
#include <string>
#include <string_view>

// MSA-1 of the reply, nothing when the reply has no MSA segment. The field
// separator is the one the reply's MSH declares, "|" without an MSH;
// segments end at CR, LF or CR LF.
std::optional<std::string> acknowledgementCode(std::string_view reply);

// AA and CA: the receiver accepted the message.
bool isAcceptance(std::string_view code);
