#pragma once

// The generated files of 300-byte ADT messages with three OBX segments
// each that obrantis-inspect's and obrantis-edit's figures read: message n
// the same in every run.

#include <cstddef>
#include <string>

constexpr std::size_t MessageSize = 300;

// Message n of a run, 300 bytes, its segments ending in CR; time: MSH-7.
std::string adtMessage(long n, const char* time);

// A file of messages from first, bytes long at least; time: their MSH-7.
// Ends the bench when the file cannot be written.
void writeMessages(const std::string& path, std::size_t bytes, long first, const char* time);
