#pragma once

// obrantis-edit's run: each input file read a message at a time, each
// message chosen by --where given the list of edits in order (the others
// passed as they are, or left out), and written with the file's own line
// break after each segment, the batch envelopes between them as they
// stand (BTS-1 counting what its batch still holds). The exit status.

#include "console.h"
#include "options.h"

int runEdit(const EditOptions& options, Console& console);
