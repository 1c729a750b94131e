#pragma once

// How a run's books end it, the same for a run and for a merge of runs'
// reports (--merge): the summary and the lines after it, the exit status
// they make, and the report delivered to its file or to standard output.

#include "tally.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class Console;
class ReplacedFile;

struct RunEnd {
    std::chrono::steady_clock::duration elapsed{};
    // Messages a second: reached (Tally::rateFrom) and asked (0: unpaced).
    double reached = 0;
    double asked = 0;
    // The signal that stopped the run, 0 for none; a trouble that ended it
    // (or one of the runs merged).
    int stopSignal = 0;
    bool failed = false;
    // The codes --accept names; empty: AA and CA.
    std::vector<std::string> accepted;
    // What the replies were compared with (--compare), empty for nothing,
    // and the replies it has that the run did not get.
    std::string compared;
    std::int64_t missing = 0;
};

// Writes the summary and the lines after it, and gives the exit status.
int concludeRun(Console& console, const Tally& all, const RunEnd& end);

// The report into its file, opened before (file), or to standard output
// for "-". False, after saying why, when it cannot be written.
bool deliverReport(const std::string& reportFile, ReplacedFile& file, const std::string& json,
                   Console& console);
