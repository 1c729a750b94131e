#pragma once

// Figures as the programs write them for people, in their summaries and
// status lines. Standard library only.

#include <chrono>
#include <string>

// A number as printf writes it with pattern (one conversion, of a double).
std::string formatNumber(const char* pattern, double value);

// "0.84 ms", "12.3 ms", "1.52 s".
std::string durationText(std::chrono::nanoseconds duration);
