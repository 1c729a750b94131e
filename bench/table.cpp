#include "table.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

struct Row {
    std::string figure;
    std::string ours;
    std::string baseline;
    double ratio;
    std::string target;
    // Empty for a figure given as information, without a target.
    std::string met;
};
std::vector<Row> rows;
std::vector<std::string> notes; // a line each, under the table

// A number as printf writes it with pattern (one conversion, of a double).
std::string number(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const std::string& figure, double ours, double baseline, double limit,
            const std::string& unit, bool atLeast)
{
    const double ratio = ours / baseline;
    rows.push_back({figure, number("%.2f ", ours) + unit, number("%.2f ", baseline) + unit, ratio,
                    number(atLeast ? ">= %g x" : "<= %g x", limit),
                    (atLeast ? ratio >= limit : ratio <= limit) ? "yes" : "NO"});
}

void inform(const std::string& figure, double ours, double baseline, const std::string& unit)
{
    rows.push_back({figure, number("%.2f ", ours) + unit, number("%.2f ", baseline) + unit,
                    ours / baseline, "-", ""});
}

void reportGrowth(const std::string& figure, double ours, double baseline, double limit,
                  const std::string& unit)
{
    rows.push_back({figure, number("%.2f ", ours) + unit, number("%.2f ", baseline) + unit,
                    ours / baseline, number("<= +%.1f ", limit) + unit,
                    ours - baseline <= limit ? "yes" : "NO"});
}

void reportAbsolute(const std::string& figure, double value, double limit, const std::string& unit)
{
    rows.push_back({figure, number("%.2f ", value) + unit, "-", 0, number("< %.0f ", limit) + unit,
                    value < limit ? "yes" : "NO"});
}

void reportCount(const std::string& figure, long long got, long long expected)
{
    rows.push_back({figure, std::to_string(got), std::to_string(expected),
                    double(got) / double(expected), "all", got == expected ? "yes" : "NO"});
}

void reportSkipped(const std::string& figure, const std::string& why)
{
    rows.push_back({figure, "skipped", "-", 0, "-", ""});
    notes.push_back("skipped: " + figure + ": " + why);
}

void reportFailed(const std::string& figure, const std::string& why)
{
    rows.push_back({figure, "failed", "-", 0, "-", "NO"});
    notes.push_back("failed: " + figure + ": " + why);
}

bool printTable()
{
    std::printf("Cores: %u\n\n", std::thread::hardware_concurrency());
    std::printf("| %-68s | %12s | %12s | %7s | %10s | %-4s |\n", "figure", "Obrantis", "baseline",
                "ratio", "target", "met");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(70, '-').c_str(), std::string(14, '-').c_str(),
                std::string(14, '-').c_str(), std::string(9, '-').c_str(),
                std::string(12, '-').c_str(), std::string(6, '-').c_str());
    bool allMet = true;
    for (const Row& row : rows) {
        std::printf("| %-68s | %12s | %12s | %7s | %10s | %-4s |\n", row.figure.c_str(),
                    row.ours.c_str(), row.baseline.c_str(),
                    row.ratio > 0 ? number("%.2f", row.ratio).c_str() : "-", row.target.c_str(),
                    row.met.empty() ? "-" : row.met.c_str());
        allMet = allMet && row.met != "NO";
    }
    if (!notes.empty())
        std::printf("\n");
    for (const std::string& note : notes)
        std::printf("%s\n", note.c_str());
    return allMet;
}
