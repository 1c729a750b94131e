#pragma once

// The messages of obrantis-send's input: its files in order (a folder
// standing for its regular files in name order), or standard input, split
// into messages unless --keep-bytes, each prepared once to go out.

#include "options.h"
#include "outgoing.h"

#include <string>
#include <vector>

// False, and problem says why (naming the file), when a file cannot be read
// or holds no messages.
bool readMessages(const SendOptions& options, std::vector<Outgoing>& messages,
                  std::string& problem);
