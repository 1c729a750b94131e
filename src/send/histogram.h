#pragma once

// Latencies in a histogram of fixed size, after HdrHistogram: from 1 ns to
// hours, each bucket at most 1/128 of its values wide, so that any
// percentile read from it is within 1% of the value recorded, and the
// memory of a run does not grow with its length. The one definition of a
// percentile for the sender's summary, its report and the bench's
// baselines. Standard library only.

#include <array>
#include <chrono>
#include <cstdint>

class LatencyHistogram {
public:
    using Duration = std::chrono::nanoseconds;

    void record(Duration latency);
    void merge(const LatencyHistogram& other);

    std::int64_t count() const { return total; }
    // Nearest rank: the smallest recorded latency that at least this
    // fraction of all (0.5 the median) do not exceed, read as the middle of
    // its bucket and never outside the smallest and largest recorded;
    // 0 without latencies.
    Duration percentile(double fraction) const;
    Duration largest() const { return Duration(maximum); }

private:
    // Values below 2 * SubBuckets are exact; above, each power of two
    // splits into SubBuckets buckets.
    static constexpr int SubBits = 7;
    static constexpr std::int64_t SubBuckets = 1 << SubBits;
    static constexpr int Buckets = int(SubBuckets) * (64 - SubBits + 1);

    static int indexOf(std::uint64_t value);
    static std::uint64_t lowestOf(int index);
    static std::uint64_t highestOf(int index);

    std::array<std::int64_t, Buckets> counts{};
    std::int64_t total = 0;
    std::uint64_t minimum = UINT64_MAX;
    std::uint64_t maximum = 0;
};
