#pragma once

// The messages of obrantis-send's input: its files in order (a folder
// standing for its regular files in name order, hidden ones left out), or
// standard input, split
// into messages unless --keep-bytes, each prepared once to go out.

#include "options.h"
#include "outgoing.h"

#include <string>
#include <vector>

// The messages of every file that can be read and holds some. Each file
// that cannot be read, or holds no messages, is left out, and skipped says
// why, naming it (as grep goes on past an unreadable file, and fails in
// the end); so is each part of a capture left out (a frame cut off, bytes
// between frames). Without --template, the first message that holds "${"
// (which goes as it stands) is named in warning, once. False, and problem
// says why, when no message is left at all.
bool readMessages(const SendOptions& options, std::vector<Outgoing>& messages,
                  std::vector<std::string>& skipped, std::string& warning, std::string& problem);
