#include "units.h"

#include <charconv>
#include <cmath>
#include <utility>

std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t low,
                                        std::int64_t high)
{
    std::int64_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<double> durationSeconds(std::string_view text, double unit)
{
    static constexpr std::pair<std::string_view, double> units[] = {
        {"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}};
    for (const auto& [suffix, seconds] : units)
        if (text.ends_with(suffix)) { // ms before s: the first that fits
            text.remove_suffix(suffix.size());
            unit = seconds;
            break;
        }
    if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.'))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value * unit;
}

std::optional<std::int64_t> byteSize(std::string_view text)
{
    static constexpr std::pair<std::string_view, int> units[] = {
        {"KiB", 10}, {"MiB", 20}, {"GiB", 30}, {"K", 10}, {"M", 20}, {"G", 30}};
    int shift = 0;
    for (const auto& [suffix, bits] : units)
        if (text.ends_with(suffix)) {
            text.remove_suffix(suffix.size());
            shift = bits;
            break;
        }
    const std::optional<std::int64_t> value =
        wholeNumber(text, 0, std::int64_t(1) << (62 - shift));
    if (!value)
        return std::nullopt;
    return *value << shift;
}

bool delayRange(std::string_view text, int& lowMs, int& highMs)
{
    const std::size_t dash = text.find('-');
    const std::string_view first = text.substr(0, dash);
    const std::string_view last = dash == std::string_view::npos ? first : text.substr(dash + 1);
    const std::optional<double> low = durationSeconds(first, 0.001);
    const std::optional<double> high = durationSeconds(last, 0.001);
    if (!low || !high || *high < *low || *high > 3600)
        return false;
    lowMs = int(std::lround(*low * 1000));
    highMs = int(std::lround(*high * 1000));
    return true;
}
