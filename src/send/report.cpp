#include "report.h"

#include "acknowledgement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

double seconds(RunReport::Duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace

std::string durationText(RunReport::Duration duration)
{
    const double ms = seconds(duration) * 1000;
    if (ms < 10)
        return format("%.2f ms", ms);
    if (ms < 1000)
        return format("%.1f ms", ms);
    return format("%.2f s", ms / 1000);
}

std::string RunReport::codeName(const std::optional<std::string>& code)
{
    if (!code)
        return "no MSA";
    return code->empty() ? "empty MSA-1" : *code;
}

void RunReport::noteReply(const std::optional<std::string>& code, Duration roundTrip)
{
    const std::string name = codeName(code);
    const auto found = std::find_if(codes.begin(), codes.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    if (found == codes.end())
        codes.emplace_back(name, 1);
    else
        ++found->second;
    if (!code || !isAcceptance(*code))
        ++refused;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(roundTrip).count();
    roundTrips.push_back(std::uint32_t(std::clamp<std::int64_t>(us, 0, UINT32_MAX)));
    sorted = roundTrips.size() <= 1
             || (sorted && roundTrips[roundTrips.size() - 2] <= roundTrips.back());
}

void RunReport::merge(const RunReport& other)
{
    sent += other.sent;
    refused += other.refused;
    for (const auto& code : other.codes) {
        const auto found = std::find_if(codes.begin(), codes.end(), [&](const auto& entry) {
            return entry.first == code.first;
        });
        if (found == codes.end())
            codes.push_back(code);
        else
            found->second += code.second;
    }
    roundTrips.insert(roundTrips.end(), other.roundTrips.begin(), other.roundTrips.end());
    sorted = false;
}

RunReport::Duration RunReport::percentile(double fraction) const
{
    if (roundTrips.empty())
        return {};
    if (!sorted) {
        std::sort(roundTrips.begin(), roundTrips.end());
        sorted = true;
    }
    // Nearest rank: the smallest time that at least this fraction of the
    // replies do not exceed.
    const auto rank = std::size_t(std::ceil(fraction * double(roundTrips.size())));
    const std::size_t index = std::clamp<std::size_t>(rank, 1, roundTrips.size()) - 1;
    return std::chrono::microseconds(roundTrips[index]);
}

RunReport::Duration RunReport::longest() const
{
    return percentile(1.0);
}

std::string RunReport::summary(Duration elapsed) const
{
    std::string text = std::to_string(sent) + (sent == 1 ? " message" : " messages") + " sent, "
                       + std::to_string(replies()) + (replies() == 1 ? " reply" : " replies");
    for (std::size_t i = 0; i < codes.size(); ++i)
        text += (i == 0 ? ": " : ", ") + std::to_string(codes[i].second) + " " + codes[i].first;
    const double s = seconds(elapsed);
    text += "; " + format("%.2f s", s) + ", "
            + format("%.1f messages/s", s > 0 ? double(replies()) / s : 0.0) + "\n";
    if (replies() > 0)
        text += "round trip: median " + durationText(percentile(0.5)) + ", 90th "
                + durationText(percentile(0.9)) + ", 99th " + durationText(percentile(0.99))
                + ", max " + durationText(longest()) + "\n";
    return text;
}
