#pragma once

// The JSON report of a run (--report), for CI jobs: numbers to compare
// without reading English. Written with Qt's JSON, from one table of keys
// (report.cpp): each key is written by its row, and the manual page is
// checked against the same table, so that no key is written without being
// documented.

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
    // Each connection: its number, the messages it sent and the replies it
    // got.
    struct Connection {
        int number = 0;
        std::int64_t messages = 0;
        std::int64_t replies = 0;
    };
    std::vector<Connection> connections;
    double rateReached = 0;
    // With --compare: replies the earlier run has and this one did not get.
    std::int64_t missing = 0;
};

std::string reportJson(const RunFacts& facts, const Tally& tally);

// Every key the report can hold, nested ones as "parent.key" ("lost.close",
// "connections.number"): those the manual page must name.
std::vector<std::string> reportKeys();
