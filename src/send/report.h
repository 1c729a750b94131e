#pragma once

// The JSON report of a run (--report), for CI jobs: numbers to compare
// without reading English. Its keys are stable and listed in the manual
// page. Standard library only.

#include "options.h"
#include "tally.h"

#include <chrono>
#include <cstdint>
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
};

std::string reportJson(const RunFacts& facts, const Tally& tally);
