#pragma once

// obrantis-validate's run: the profiles read and their lines checked
// before any message, then every message of the files checked in turn,
// its findings written as they come (or counted, for --summary), the
// counts of the messages said last; or, with --check-profile, the
// profiles alone checked. The exit status.

#include "console.h"
#include "options.h"

int runValidate(const ValidateOptions& options, Console& console);
