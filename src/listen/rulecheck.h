#pragma once

// obrantis-listen --check-rules: the rules tried on message files, each
// message's rule and answer printed, nothing listened for.

#include "console.h"
#include "options.h"

int checkRules(const ListenOptions& options, Console& console);
