#pragma once

// Two messages compared as an analyst compares them: segments aligned as
// diff aligns lines (an inserted NTE is one segment added, not every later
// segment changed), then field by field down to the part that differs.
// What differs is what the messages say: which parts exist, are empty or
// absent or the HL7 null, and each leaf's text with its escapes undone by
// its own message's separators, so that the same text in other separators
// or other escapes is no difference (nor are MSH-1 and MSH-2, the
// characters each message is written in). obrantis-inspect --diff and
// obrantis-send --compare. Standard library only.

#include "message.h"
#include "path.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A path left out of a comparison. Without [n], it stands for every
// segment of its name, or every repetition of its field.
struct IgnoredPath {
    FieldPath path;
    bool anySegment = true;
    bool anyRepetition = true;
};

// The path as written ("MSH-7", "OBX[2]-5"); nothing, and problem says
// why, when it is none.
std::optional<IgnoredPath> parseIgnoredPath(std::string_view text, std::string& problem);

// One side of a comparison: the message, and how its bytes read as text
// for a person (as they stand when no conversion is given).
struct ComparedMessage {
    const MessageView& view;
    std::function<std::string(std::string_view)> text;
};

// Appends a line a difference to out, each beginning with prefix ("x.hl7
// message 2"); the differences at or below an ignored path are left out.
// How many were written.
std::size_t compareMessages(const ComparedMessage& a, const ComparedMessage& b,
                            const std::vector<IgnoredPath>& ignored, const std::string& prefix,
                            std::string& out);

// A value for a difference's line: in double quotes, a quote, backslash or
// control byte escaped as C writes it; absent for none.
std::string quotedValue(const std::optional<std::string>& value);
