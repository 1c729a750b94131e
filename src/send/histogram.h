#pragma once

// Latencies in a histogram of fixed size, after HdrHistogram: from 1 ns to
// hours, each bucket at most 1/128 of its values wide, so that any
// percentile read from it is within 1% of the value recorded, and the
// memory of a run does not grow with its length. The one definition of a
// percentile for the sender's summary, its report and the bench's
// baselines. Its buckets can be read out and read back (a report), so that
// histograms of runs made apart add up bucket by bucket, exactly as one
// that had recorded every value. Standard library only.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class LatencyHistogram {
public:
    using Duration = std::chrono::nanoseconds;

    // What defines the buckets, which a reader elsewhere must have the same
    // of for the counts to add: values in whole nanoseconds from 0 up to
    // Highest; below 2 * SubBuckets a bucket for each value, above, each
    // power of two split into SubBuckets buckets of equal width.
    static constexpr int SubBits = 7;
    static constexpr std::int64_t SubBuckets = 1 << SubBits;
    static constexpr std::int64_t Highest = INT64_MAX;
    // The buckets from 0 to Highest, the last ending at it: 2 * SubBuckets
    // below 2^(SubBits + 1), then SubBuckets for each power of two to 2^63.
    static constexpr std::int64_t bucketCount() { return SubBuckets * (63 - SubBits + 1); }

    void record(Duration latency);
    void merge(const LatencyHistogram& other);
    bool operator==(const LatencyHistogram& other) const = default;

    // A bucket that holds values: the lowest value it holds, and how many.
    struct Bucket {
        std::uint64_t lowest = 0;
        std::int64_t count = 0;
    };
    // Those that hold any, from the lowest.
    std::vector<Bucket> buckets() const;
    // The histogram of those buckets, the smallest and largest value
    // recorded in them: nothing, and problem says why, when they are not
    // the buckets of this layout in order (a lowest value that begins
    // none, a count below 1) or the smallest and largest are not in the
    // first and last.
    static std::optional<LatencyHistogram> fromBuckets(const std::vector<Bucket>& buckets,
                                                       std::uint64_t smallest,
                                                       std::uint64_t largest,
                                                       std::string& problem);

    std::int64_t count() const { return total; }
    // Nearest rank: the smallest recorded latency that at least this
    // fraction of all (0.5 the median) do not exceed, read as the middle of
    // its bucket and never outside the smallest and largest recorded;
    // 0 without latencies.
    Duration percentile(double fraction) const;
    Duration largest() const { return Duration(maximum); }
    // 0 without latencies.
    Duration smallest() const { return Duration(total == 0 ? 0 : minimum); }

private:
    static constexpr int Buckets = int(SubBuckets) * (64 - SubBits + 1);

    static int indexOf(std::uint64_t value);
    static std::uint64_t lowestOf(int index);
    static std::uint64_t highestOf(int index);

    std::array<std::int64_t, Buckets> counts{};
    std::int64_t total = 0;
    std::uint64_t minimum = UINT64_MAX;
    std::uint64_t maximum = 0;
};
