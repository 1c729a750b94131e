#include "tally.h"

#include "acknowledgement.h"
#include "numbertext.h"

#include <algorithm>
#include <cstdio>

namespace {

void addCode(std::vector<std::pair<std::string, std::int64_t>>& codes, std::string_view code,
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

Verdict judgeReply(const MessageView* reply, std::string_view sentControlId,
                   const std::vector<std::string>& accepted)
{
    if (!reply)
        return {"not HL7", false, false, {}};
    const std::optional<Acknowledgement> ack = readAcknowledgement(*reply);
    if (!ack)
        return {"no MSA", false, false, {}};
    const bool mismatch = !sentControlId.empty() && ack->controlId != sentControlId;
    if (ack->code.empty())
        return {"empty MSA-1", false, mismatch, ack->controlId};
    const bool success = accepted.empty()
                             ? isAcceptance(ack->code)
                             : std::find(accepted.begin(), accepted.end(), ack->code)
                                   != accepted.end();
    return {ack->code, success, mismatch, ack->controlId};
}

void Tally::noteReply(const Verdict& verdict, Duration fromDue, Duration fromSending,
                      TimePoint came)
{
    addCode(byCode, verdict.code, 1);
    dueTimes.record(fromDue);
    sendTimes.record(fromSending);
    latest = std::max(latest, came);
    if (!verdict.accepted)
        bump(refusedCount);
    if (verdict.mismatch)
        bump(mismatchCount);
    bump(replyCount);
}

Tally::TimePoint Tally::doneBy(std::optional<TimePoint> cut) const
{
    return cut ? std::max(*cut, latest) : latest;
}

double Tally::rateFrom(TimePoint scheduleStart, std::optional<TimePoint> cut) const
{
    const TimePoint until = doneBy(cut);
    const double seconds = std::chrono::duration<double>(until - scheduleStart).count();
    const std::int64_t done = replies() + noAnswersAsked();
    return done > 0 && seconds > 0 ? double(done) / seconds : 0.0;
}

void Tally::noteNoAnswerAsked(TimePoint done)
{
    latest = std::max(latest, done);
    bump(unaskedCount);
}

void Tally::noteExpectations(std::uint64_t failed)
{
    bump(checkedCount);
    if (failed == 0)
        return;
    bump(failedCount);
    for (std::size_t i = 0; i < MostExpectations; ++i)
        if (failed & (std::uint64_t(1) << i))
            bump(failedBy[i]);
}

void Tally::merge(const Tally& other)
{
    sameCount += other.same();
    differentCount += other.different();
    extraCount += other.extra();
    checkedCount += other.expectChecked();
    failedCount += other.expectFailed();
    for (std::size_t i = 0; i < MostExpectations; ++i)
        failedBy[i] += other.failedExpectation(i);
    sentCount += other.sent();
    unaskedCount += other.noAnswersAsked();
    for (int kind = 0; kind < 3; ++kind)
        lostCounts[kind] += other.lost(Lost(kind));
    reconnectCount += other.reconnections();
    replyCount += other.replies();
    refusedCount += other.refusals();
    mismatchCount += other.mismatches();
    tooManyCount += other.repliesTooMany();
    for (const auto& [code, count] : other.byCode)
        addCode(byCode, code, count);
    dueTimes.merge(other.dueTimes);
    sendTimes.merge(other.sendTimes);
    latest = std::max(latest, other.latest);
}

namespace {

std::string latencies(const char* title, const LatencyHistogram& times)
{
    return std::string(title) + ": median " + durationText(times.percentile(0.5)) + ", 90th "
           + durationText(times.percentile(0.9)) + ", 99th " + durationText(times.percentile(0.99))
           + ", max " + durationText(times.largest()) + "\n";
}

} // namespace

std::string Tally::summary(Duration elapsed, double reached, double rate) const
{
    const std::int64_t sentSoFar = sent(), replied = replies();
    std::string text = std::to_string(sentSoFar) + (sentSoFar == 1 ? " message" : " messages")
                       + " sent, " + std::to_string(replied)
                       + (replied == 1 ? " reply" : " replies");
    for (std::size_t i = 0; i < byCode.size(); ++i)
        text += (i == 0 ? ": " : ", ") + std::to_string(byCode[i].second) + " " + byCode[i].first;
    if (const std::int64_t unasked = noAnswersAsked(); unasked > 0)
        text += (byCode.empty() ? ": " : ", ") + std::to_string(unasked)
                + " no answer, as MSH-15 asked";
    // One rate, said once: the replies from the start of the schedule to
    // the last one (as the report's "reached").
    text += "; " + formatNumber("%.2f s", std::chrono::duration<double>(elapsed).count()) + ", "
            + formatNumber("%.1f messages/s", reached) + "\n";
    if (rate > 0) {
        text += "rate: " + formatNumber("%.1f", rate) + " messages/s asked\n";
        // Within 1%: a listener that kept up, give or take the last reply.
        if (replied > 0 && reached < rate * 0.99)
            text += "the listener did not keep up: " + formatNumber("%.1f", reached)
                    + " messages/s of " + formatNumber("%.1f", rate) + " asked\n";
        if (replied > 0) {
            text += latencies("latency from due time", dueTimes);
            text += latencies("latency from sending", sendTimes);
        }
    } else if (replied > 0) {
        text += latencies("round trip", sendTimes);
    }
    if (lost() > 0 || reconnections() > 0)
        text += std::to_string(lost()) + " lost with their connection ("
                + std::to_string(lost(Lost::Close)) + " closed, "
                + std::to_string(lost(Lost::Reset)) + " reset, "
                + std::to_string(lost(Lost::Timeout)) + " timed out); "
                + std::to_string(reconnections())
                + (reconnections() == 1 ? " reconnection\n" : " reconnections\n");
    if (expectChecked() > 0)
        text += std::to_string(expectChecked())
                + (expectChecked() == 1 ? " reply" : " replies") + " checked against --expect: "
                + std::to_string(expectFailed()) + " failed\n";
    if (mismatches() > 0)
        text += std::to_string(mismatches())
                + (mismatches() == 1 ? " reply acknowledges" : " replies acknowledge")
                + " another control ID than the one sent\n";
    if (repliesTooMany() > 0)
        text += std::to_string(repliesTooMany())
                + (repliesTooMany() == 1 ? " reply" : " replies")
                + " too many: a frame after a message's reply\n";
    return text;
}
