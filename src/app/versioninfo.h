#pragma once

// Reading the program's version record, in three steps as the About window
// uses them: the record's size (0 when the program has none), a copy of the
// record, and the value that a path names in the copy. The "file" is the
// record's bytes as the program carries them, so that tests can hand in a
// record of their own; an empty one stands for a program without a record.

#include <cstddef>
#include <string>
#include <string_view>

// The record compiled into this program.
std::string programVersionRecord();

std::size_t versionInfoSize(std::string_view file);
bool versionInfo(std::string_view file, std::size_t size, char* buffer);
// The value of path in a record copied by versionInfo; false when the path
// names nothing.
bool queryVersionValue(std::string_view block, std::string_view path, std::string_view& value);
