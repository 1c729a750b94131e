#pragma once

// Two messages compared as an analyst compares them: segments aligned as
// diff aligns lines (an inserted NTE is one segment added, not every later
// segment changed), then field by field down to the part that differs.

#include "options.h"
#include "reading.h"

#include <string>
#include <vector>

// Appends a line a difference to out, each beginning with prefix ("x.hl7
// message 2"); the differences at or below an ignored path are left out.
// How many were written.
std::size_t compareMessages(const Reading& a, const Reading& b,
                            const std::vector<IgnoredPath>& ignored, const std::string& prefix,
                            std::string& out);

// A value for a difference's line: in double quotes, a quote, backslash or
// control byte escaped as C writes it; absent for none.
std::string quotedValue(const std::optional<std::string>& value);
