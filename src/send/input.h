#pragma once

// The messages of obrantis-send's input: its files in order (a folder
// standing for its regular files in name order, hidden ones left out), or
// standard input, split
// into messages unless --keep-bytes, each prepared once to go out.

#include "options.h"
#include "outgoing.h"

#include <string>
#include <vector>

// What --validate found of the messages, as they were prepared: a line
// each finding, as obrantis-validate writes it (FILE:MESSAGE: PATH: error
// 102: text), or for each message that is no HL7, and a version's note once
// a file; and the messages found invalid ("FILE:MESSAGE").
struct InputFindings {
    std::vector<std::string> lines;
    std::vector<std::string> invalid;
};

// The messages of every file that can be read and holds some. Each file
// that cannot be read, or holds no messages, is left out, and skipped says
// why, naming it (as grep goes on past an unreadable file, and fails in
// the end); so is each part of a file left out (the lines before its first
// MSH; a capture's frame cut off, bytes between its frames). A message's
// lines that are no segment are sent as they stand, and warnings says so;
// without --template, so is the first message that holds "${" (which goes
// as it stands), once. False, and problem says why, when no message is
// left at all. With --validate, each message is checked as it is
// prepared, a template as its first sending fills it, into found.
bool readMessages(const SendOptions& options, std::vector<Outgoing>& messages,
                  std::vector<std::string>& skipped, std::vector<std::string>& warnings,
                  std::string& problem, InputFindings& found);
