#include "tally.h"

#include "acknowledgement.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

void addCode(std::vector<std::pair<std::string, std::int64_t>>& codes, const std::string& code,
             std::int64_t count)
{
    const auto found = std::find_if(codes.begin(), codes.end(),
                                    [&](const auto& entry) { return entry.first == code; });
    if (found == codes.end())
        codes.emplace_back(code, count);
    else
        found->second += count;
}

} // namespace

Verdict judgeReply(std::string_view reply)
{
    const std::optional<Acknowledgement> ack = readAcknowledgement(reply);
    if (!ack)
        return {"no MSA", false};
    if (ack->code.empty())
        return {"empty MSA-1", false};
    return {ack->code, isAcceptance(ack->code)};
}

std::string durationText(std::chrono::nanoseconds duration)
{
    const double ms = std::chrono::duration<double, std::milli>(duration).count();
    if (ms < 10)
        return format("%.2f ms", ms);
    if (ms < 1000)
        return format("%.1f ms", ms);
    return format("%.2f s", ms / 1000);
}

void Tally::noteReply(const Verdict& verdict, Duration roundTrip)
{
    addCode(byCode, verdict.code, 1);
    times.record(roundTrip);
    if (!verdict.accepted)
        refusedCount.fetch_add(1, std::memory_order_relaxed);
    replyCount.fetch_add(1, std::memory_order_relaxed);
}

void Tally::merge(const Tally& other)
{
    sentCount += other.sent();
    replyCount += other.replies();
    refusedCount += other.refusals();
    for (const auto& [code, count] : other.byCode)
        addCode(byCode, code, count);
    times.merge(other.times);
}

std::string Tally::summary(Duration elapsed) const
{
    const std::int64_t sentSoFar = sent(), replied = replies();
    std::string text = std::to_string(sentSoFar) + (sentSoFar == 1 ? " message" : " messages")
                       + " sent, " + std::to_string(replied)
                       + (replied == 1 ? " reply" : " replies");
    for (std::size_t i = 0; i < byCode.size(); ++i)
        text += (i == 0 ? ": " : ", ") + std::to_string(byCode[i].second) + " " + byCode[i].first;
    const double s = std::chrono::duration<double>(elapsed).count();
    text += "; " + format("%.2f s", s) + ", "
            + format("%.1f messages/s", s > 0 ? double(replied) / s : 0.0) + "\n";
    if (replied > 0)
        text += "round trip: median " + durationText(times.percentile(0.5)) + ", 90th "
                + durationText(times.percentile(0.9)) + ", 99th "
                + durationText(times.percentile(0.99)) + ", max " + durationText(times.largest())
                + "\n";
    return text;
}
