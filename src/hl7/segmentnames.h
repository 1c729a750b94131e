#pragma once

// Whether a segment's name is one HL7 v2 knows: defined by some version
// from 2.1 to 2.7.1 (the table of names obrantis-inspect shows, taken in at
// build time), or a Z-segment, which a site defines for itself. Standard
// library only.

#include <string>
#include <string_view>

// Whether some version defines a segment of that name (MSH, PID, OBX).
bool isDefinedSegment(std::string_view name);

// For a name no version defines that is no Z-segment, a misspelling most
// likely ("PDI" for PID), what to say of it; empty for any other.
std::string undefinedSegmentText(std::string_view name);
