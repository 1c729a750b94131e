#pragma once

// obrantis-inspect's run: the messages of its files shown, queried,
// counted or compared, as its options ask; the exit status.

#include "console.h"
#include "options.h"


int runInspect(const InspectOptions& options, Console& console);
