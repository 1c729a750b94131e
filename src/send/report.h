#pragma once

// The JSON report of a run (--report), for CI jobs: numbers to compare
// without reading English. Its keys are stable and listed in the manual
// page. Standard library only.

#include "options.h"
#include "tally.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct RunFacts {
    const SendOptions* options = nullptr;
    std::string version;
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    std::chrono::steady_clock::duration elapsed{};
    int exitStatus = 0;
    // The trouble that ended the run, one word ("timeout", "closed"...),
    // empty when none did.
    std::string trouble;
    bool interrupted = false;
    // Each connection's number and its count of replies.
    std::vector<std::pair<int, std::int64_t>> connections;
    double rateReached = 0;
    // With --compare: replies the earlier run has and this one did not get.
    std::int64_t missing = 0;
};

std::string reportJson(const RunFacts& facts, const Tally& tally);

// Where a report file goes: opened before the run (a failure to open it
// stops the run before it starts), beside its final name as ".NAME.part",
// and named once whole, so that a CI job never reads half a report. A
// report never committed leaves nothing behind.
class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile();

    // False, with the reason, when it cannot be made.
    bool open(const std::string& path, std::string& problem);
    bool isOpen() const { return file != nullptr; }
    // Writes the report and gives it its name: false, with the reason, when
    // either fails.
    bool commit(const std::string& json, std::string& problem);

private:
    std::FILE* file = nullptr;
    std::string path;
    std::string part;
};
