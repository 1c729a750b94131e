#pragma once

// Failures on demand of the seam's seldom calls, for the tests alone:
// linked over the stand-in of what ships (systemseam.h), so that a test can
// show what each failure does.

#include "systemseam.h"

namespace sys {

// After skip calls of the kind, the next count fail with error instead of
// being made; failNext(call, 0, 0) clears the plan.
void failNext(Seldom call, int error, int count = 1, int skip = 0);

} // namespace sys
