#pragma once

// The messages of an input file, as obrantis-send sends them. Standard
// library only.
//
// A file may hold several HL7 v2 messages: each begins with a segment whose
// first three characters are MSH. Every line break (CR, LF or CR LF) ends a
// segment, which goes out followed by CR, the HL7 segment terminator, so a
// message ends with CR; empty lines are dropped, and the batch and file
// envelope segments (FHS, BHS, BTS, FTS) are not sent. A UTF-8 byte-order
// mark at the start is skipped; a file that begins with an MLLP start byte
// is a capture of frames, read frame by frame.

#include <string>
#include <string_view>
#include <vector>

struct SplitMessages {
    std::vector<std::string> messages;
    // Why the file cannot be sent as messages; empty when it can.
    std::string problem;
};

SplitMessages splitMessages(std::string_view file);
