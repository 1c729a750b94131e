#pragma once

// The JSON report of a run (--report), for CI jobs: numbers to compare
// without reading English. Written with Qt's JSON, from one table of keys
// (report.cpp): each key is written by its row, and the manual page is
// checked against the same table, so that no key is written without being
// documented.
//
// It carries what adding runs needs: the counts, the times each run sent
// over, and the latency histograms with their layout. A report is read
// back (--merge) by the same file, and refused when it is not one of this
// program's format, its histograms' layout differs, or its counts are not
// ones a run makes: the runs' reports then add up exactly, and a merge of
// merges is the same as the merge of all its parts. Every number it is
// read by is exact in a double, so that it survives tools that read JSON's
// numbers so.

#include "options.h"
#include "tally.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct RunFacts {
    using WallTime = std::chrono::system_clock::time_point;

    // The run's options; none for a merge of runs' reports.
    const SendOptions* options = nullptr;
    std::string version;
    WallTime started;
    WallTime ended;
    std::chrono::steady_clock::duration elapsed{};
    int exitStatus = 0;
    // The troubles that ended runs, one word each ("timeout", "closed"...),
    // with the runs each ended: a run's is one at most.
    std::vector<std::pair<std::string, std::int64_t>> errors;
    bool interrupted = false;
    // Each connection: its number, the messages it sent and the replies it
    // got, and the run it was of (from 1, in the order of runs below).
    struct Connection {
        int number = 0;
        std::int64_t messages = 0;
        std::int64_t replies = 0;
        int run = 1;
    };
    std::vector<Connection> connections;
    // Each run: from its first message to its last done (or the moment it
    // was cut short), neither when it sent none; and the rate it asked (0:
    // unpaced). One for a run; a merge's holds every run it adds.
    struct Span {
        std::optional<WallTime> firstSent;
        std::optional<WallTime> lastDone;
        double rateAsked = 0;
    };
    std::vector<Span> runs;
    double rateAsked = 0;
    double rateReached = 0;
    // With --compare: replies the earlier run has and this one did not get.
    bool compared = false;
    std::int64_t missing = 0;
    // The --expect conditions as given, in the order of the tally's counts
    // (Tally::failedExpectation).
    std::vector<std::string> expectations;
};

std::string reportJson(const RunFacts& facts, const Tally& tally);

// The version of the report's form: a report of a higher one is refused,
// as one that a later program writes with keys of other meanings, and so
// is one of a lower (1 wrote its histograms' layout otherwise).
constexpr int ReportFormatVersion = 2;

// Reads a report (json) into facts and tally, both as made: its run's (or
// runs') facts, its counts and histograms; each of its --expect conditions
// counted at its place in facts.expectations, where those given before
// stay and new ones are added after (so that reports read one after
// another count the same condition in one place). False, and problem says
// why in a few words, when it is no report of this format.
bool readReport(std::string_view json, RunFacts& facts, Tally& tally, std::string& problem);

// Every key the report can hold, nested ones as "parent.key" ("lost.close",
// "connections.number"): those the manual page must name.
std::vector<std::string> reportKeys();
