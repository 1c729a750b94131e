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
