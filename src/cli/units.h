#pragma once

// Numbers with units, as the command lines and the listener's rules write
// them: whole numbers, durations and sizes. Standard library only.

#include <cstdint>
#include <optional>
#include <string_view>

// A whole number in [low, high]: digits and nothing else, no sign, no
// blanks.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t low,
                                        std::int64_t high);

// A duration in seconds: a number followed by ms, s, m or h, or by nothing,
// and then in unit seconds (1 for seconds, 0.001 for milliseconds).
// Nothing for another text, or one below 0 or not finite.
std::optional<double> durationSeconds(std::string_view text, double unit);

// A size in bytes: a whole number followed by K or KiB, M or MiB, G or GiB
// (powers of 1024), or by nothing. Nothing for another text.
std::optional<std::int64_t> byteSize(std::string_view text);

// A delay: milliseconds MS, or a range MIN-MAX to pick from, each with a
// unit if wanted (250ms, 2s, 1s-3s), up to an hour. False for another
// text.
bool delayRange(std::string_view text, int& lowMs, int& highMs);
