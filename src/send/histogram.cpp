#include "histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

int LatencyHistogram::indexOf(std::uint64_t value)
{
    if (value < std::uint64_t(2 * SubBuckets))
        return int(value);
    // value >> shift falls in [SubBuckets, 2 * SubBuckets).
    const int shift = std::bit_width(value) - 1 - SubBits;
    return int(SubBuckets) * shift + int(value >> shift);
}

std::uint64_t LatencyHistogram::lowestOf(int index)
{
    if (index < 2 * SubBuckets)
        return std::uint64_t(index);
    const int shift = index / int(SubBuckets) - 1;
    return std::uint64_t(index % SubBuckets + SubBuckets) << shift;
}

std::uint64_t LatencyHistogram::highestOf(int index)
{
    if (index < 2 * SubBuckets)
        return std::uint64_t(index);
    const int shift = index / int(SubBuckets) - 1;
    return lowestOf(index) + ((std::uint64_t(1) << shift) - 1);
}

void LatencyHistogram::record(Duration latency)
{
    const std::uint64_t value = std::uint64_t(std::max<std::int64_t>(latency.count(), 0));
    ++counts[std::size_t(indexOf(value))];
    ++total;
    minimum = std::min(minimum, value);
    maximum = std::max(maximum, value);
}

void LatencyHistogram::merge(const LatencyHistogram& other)
{
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] += other.counts[i];
    total += other.total;
    minimum = std::min(minimum, other.minimum);
    maximum = std::max(maximum, other.maximum);
}

LatencyHistogram::Duration LatencyHistogram::percentile(double fraction) const
{
    if (total == 0)
        return Duration(0);
    const auto rank =
        std::clamp<std::int64_t>(std::int64_t(std::ceil(fraction * double(total))), 1, total);
    std::int64_t seen = 0;
    for (int i = 0; i < Buckets; ++i) {
        seen += counts[std::size_t(i)];
        if (seen >= rank) {
            const std::uint64_t middle = lowestOf(i) + (highestOf(i) - lowestOf(i)) / 2;
            return Duration(std::int64_t(std::clamp(middle, minimum, maximum)));
        }
    }
    return Duration(std::int64_t(maximum));
}

std::vector<LatencyHistogram::Bucket> LatencyHistogram::buckets() const
{
    std::vector<Bucket> held;
    for (int i = 0; i < Buckets; ++i)
        if (counts[std::size_t(i)] > 0)
            held.push_back({lowestOf(i), counts[std::size_t(i)]});
    return held;
}

std::optional<LatencyHistogram> LatencyHistogram::fromBuckets(const std::vector<Bucket>& buckets,
                                                              std::uint64_t smallest,
                                                              std::uint64_t largest,
                                                              std::string& problem)
{
    LatencyHistogram made;
    int last = -1;
    for (const Bucket& bucket : buckets) {
        const int index = bucket.lowest <= std::uint64_t(Highest) ? indexOf(bucket.lowest) : -1;
        if (index < 0 || lowestOf(index) != bucket.lowest) {
            problem = "no bucket begins at " + std::to_string(bucket.lowest);
            return std::nullopt;
        }
        if (index <= last) {
            problem = "the bucket at " + std::to_string(bucket.lowest) + " is out of order";
            return std::nullopt;
        }
        if (bucket.count < 1 || bucket.count > INT64_MAX - made.total) {
            problem = "the bucket at " + std::to_string(bucket.lowest) + " has a count of "
                      + std::to_string(bucket.count);
            return std::nullopt;
        }
        made.counts[std::size_t(index)] = bucket.count;
        made.total += bucket.count;
        last = index;
    }
    if (buckets.empty())
        return made;
    if (indexOf(smallest) != indexOf(buckets.front().lowest)
        || indexOf(largest) != last || smallest > largest) {
        problem = "the smallest and largest (" + std::to_string(smallest) + ", "
                  + std::to_string(largest) + ") are not in the first and last bucket";
        return std::nullopt;
    }
    made.minimum = smallest;
    made.maximum = largest;
    return made;
}
