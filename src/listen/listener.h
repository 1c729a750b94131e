#pragma once

// One run of obrantis-listen: the listening sockets, the connections they
// take, and the stop. Everything runs on one thread in one event loop; the
// connections (inbound.h) never wait, so none holds up another. What they
// share with the run is in state.h.

#include "options.h"
#include "stream.h"

class Console;

// Listens, serves until SIGINT, SIGTERM or --stop-after, prints the summary:
// the exit status (0; 2 when it cannot listen or keep).
int runListener(const ListenOptions& options, Console& console, const StreamFactory& streams);
