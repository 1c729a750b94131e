#pragma once

// What a run of obrantis-send has done: replies by code, round-trip times,
// and the summary that standard error gets at the end. Standard library
// only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class RunReport {
public:
    using Duration = std::chrono::steady_clock::duration;

    void noteSent() { ++sent; }
    // Adds what another part of the run did.
    void merge(const RunReport& other);
    // A reply with its acknowledgement code (nothing when it has no MSA)
    // and the time from the first byte sent to the reply's last.
    void noteReply(const std::optional<std::string>& code, Duration roundTrip);

    // How a code is named in the status lines and the summary.
    static std::string codeName(const std::optional<std::string>& code);

    std::int64_t messagesSent() const { return sent; }
    std::int64_t replies() const { return std::int64_t(roundTrips.size()); }
    // Replies that are not AA or CA, or have no code.
    std::int64_t refusals() const { return refused; }

    // The round-trip time below which the fraction of replies lies (0.5 the
    // median), nearest rank; 0 without replies.
    Duration percentile(double fraction) const;
    Duration longest() const;

    // Two lines: counts, elapsed time and rate; then the round-trip times.
    std::string summary(Duration elapsed) const;

private:
    std::int64_t sent = 0;
    std::int64_t refused = 0;
    // Codes in the order of their first reply.
    std::vector<std::pair<std::string, std::int64_t>> codes;
    // Microseconds, one a reply: the only thing that grows with a run.
    mutable std::vector<std::uint32_t> roundTrips;
    mutable bool sorted = true;
};

// "0.84 ms", "12.3 ms", "1.52 s".
std::string durationText(RunReport::Duration duration);
