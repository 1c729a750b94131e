#pragma once

// The bench's table: each figure as a row, ours against a baseline
// measured in the same run, with its target and whether it was met.

#include <chrono>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d);
double median(std::vector<double> values);

// Ours against the baseline; the target is a limit on the ratio, from above
// (at most limit times the baseline) or, for rates, from below.
void report(const std::string& figure, double ours, double baseline, double limit,
            const std::string& unit = "ms", bool atLeast = false);
// A figure against a baseline, for information: no target.
void inform(const std::string& figure, double ours, double baseline,
            const std::string& unit = "ms");
// The growth of a figure over its baseline, against a limit in its unit.
void reportGrowth(const std::string& figure, double ours, double baseline, double limit,
                  const std::string& unit);
// A figure against a limit of its own, no baseline.
void reportAbsolute(const std::string& figure, double value, double limit, const std::string& unit);
// A count against the count expected: met when all came.
void reportCount(const std::string& figure, long long got, long long expected);

// A figure that could not be measured: a row that says so, and why in a
// line under the table.
void reportSkipped(const std::string& figure, const std::string& why);
// A figure whose run went wrong (a program that failed where it must not):
// a row that misses its target, and why in a line under the table.
void reportFailed(const std::string& figure, const std::string& why);

// Prints the table; false when a target was missed.
bool printTable();
