#pragma once

// The version record that a program carries inside it (compiled in with
// obrantis_carry_version_record), for the About window and --version.

#include <string>

// The record's bytes; empty when the program carries none.
std::string programVersionRecord();

// The ProductVersion of the carried record, for --version.
std::string programVersion();
