#pragma once

// What a run of obrantis-send has done, in one set of books: messages sent,
// replies by code, the round-trip times. Each worker thread keeps one and
// is its only writer; the progress line reads the counts of all of them as
// the run goes, the summary their sum at the end. Whether a reply is
// accepted is judged in one place, judgeReply(). Standard library only.

#include "histogram.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a reply says.
struct Verdict {
    // As the status lines and the summary name it: MSA-1 as it stands,
    // "no MSA", or "empty MSA-1".
    std::string code;
    // AA or CA: the receiver took the message.
    bool accepted = false;
};
Verdict judgeReply(std::string_view reply);

class Tally {
public:
    using Duration = std::chrono::steady_clock::duration;

    Tally() = default;
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;

    void noteSent() { sentCount.fetch_add(1, std::memory_order_relaxed); }
    // A reply, and the time from the message's first byte sent to the
    // reply's last byte.
    void noteReply(const Verdict& verdict, Duration roundTrip);
    // Adds what another worker did, once both have stopped.
    void merge(const Tally& other);

    // These may be read while the writer goes on.
    std::int64_t sent() const { return sentCount.load(std::memory_order_relaxed); }
    std::int64_t replies() const { return replyCount.load(std::memory_order_relaxed); }
    // Replies that are not AA or CA, or have no code.
    std::int64_t refusals() const { return refusedCount.load(std::memory_order_relaxed); }

    // Codes in the order of their first reply, with their counts.
    const std::vector<std::pair<std::string, std::int64_t>>& codes() const { return byCode; }
    const LatencyHistogram& roundTrips() const { return times; }

    // Two lines: counts, elapsed time and rate; then the round-trip times.
    std::string summary(Duration elapsed) const;

private:
    std::atomic<std::int64_t> sentCount{0};
    std::atomic<std::int64_t> replyCount{0};
    std::atomic<std::int64_t> refusedCount{0};
    std::vector<std::pair<std::string, std::int64_t>> byCode;
    LatencyHistogram times;
};

// "0.84 ms", "12.3 ms", "1.52 s".
std::string durationText(std::chrono::nanoseconds duration);
