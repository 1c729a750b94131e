#pragma once

// What a run of obrantis-send has done, in one set of books: messages sent,
// replies by code, the round-trip times. Each worker thread keeps one and
// is its only writer; the progress line reads the counts of all of them as
// the run goes, the summary their sum at the end. Whether a reply is
// accepted is judged in one place, judgeReply(). Standard library only.

#include "histogram.h"
#include "message.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a reply says.
struct Verdict {
    // As the status lines and the summary name it: MSA-1 as it stands,
    // "no MSA", "empty MSA-1", or "not HL7"; views of the reply's bytes or
    // of those words, for as long as the reply stands.
    std::string_view code;
    // A code that counts as success: AA or CA (the receiver took the
    // message), or one of those the run names instead (--accept).
    bool accepted = false;
    // MSA-2 is not the control ID sent: an answer to another message.
    bool mismatch = false;
    std::string_view acknowledged; // MSA-2
};
// reply: the reply read, nothing when it is no HL7 message. sentControlId:
// MSH-10 of the message that went out; empty when it has none that can be
// read, and then no reply is a mismatch. accepted: the codes that count as
// success in the run; AA and CA when empty.
Verdict judgeReply(const MessageView* reply, std::string_view sentControlId,
                   const std::vector<std::string>& accepted = {});

class Tally {
public:
    using Duration = std::chrono::steady_clock::duration;

    Tally() = default;
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;

    using TimePoint = std::chrono::steady_clock::time_point;

    void noteSent() { bump(sentCount); }
    // A reply that came at a time: its latency from the message's due time
    // (its slot in a paced run, otherwise when it went) and from its first
    // byte sent.
    void noteReply(const Verdict& verdict, Duration fromDue, Duration fromSending, TimePoint came);
    // A message lost with its connection (--reconnect), by how the
    // connection ended; and a connection made again.
    enum class Lost { Close, Reset, Timeout };
    void noteLost(Lost kind) { bump(lostCounts[int(kind)]); }
    void noteReconnection() { bump(reconnectCount); }
    std::int64_t lost(Lost kind) const
    {
        return lostCounts[int(kind)].load(std::memory_order_relaxed);
    }
    std::int64_t lost() const
    {
        return lost(Lost::Close) + lost(Lost::Reset) + lost(Lost::Timeout);
    }
    std::int64_t reconnections() const { return reconnectCount.load(std::memory_order_relaxed); }
    // A message sent that asked for no answer (MSH-15 NE), or whose answer
    // comes only on an error and did not come (ER): done at that time.
    void noteNoAnswerAsked(TimePoint done);
    // A reply checked against the --expect conditions: failed holds a bit
    // for each it failed (the first MostExpectations).
    static constexpr std::size_t MostExpectations = 64;
    void noteExpectations(std::uint64_t failed);
    std::int64_t expectChecked() const { return checkedCount.load(std::memory_order_relaxed); }
    std::int64_t expectFailed() const { return failedCount.load(std::memory_order_relaxed); }
    std::int64_t failedExpectation(std::size_t i) const
    {
        return failedBy[i].load(std::memory_order_relaxed);
    }
    // A reply compared with the earlier run's (--compare): the same or not;
    // or one the earlier run has none for.
    void noteCompared(bool same)
    {
        bump(same ? sameCount : differentCount);
    }
    void noteExtra() { bump(extraCount); }
    std::int64_t same() const { return sameCount.load(std::memory_order_relaxed); }
    std::int64_t different() const { return differentCount.load(std::memory_order_relaxed); }
    std::int64_t extra() const { return extraCount.load(std::memory_order_relaxed); }
    // Adds what another worker did, once both have stopped.
    void merge(const Tally& other);

    // These may be read while the writer goes on.
    std::int64_t sent() const { return sentCount.load(std::memory_order_relaxed); }
    std::int64_t replies() const { return replyCount.load(std::memory_order_relaxed); }
    // Replies whose code does not count as success, or that have none.
    std::int64_t refusals() const { return refusedCount.load(std::memory_order_relaxed); }
    std::int64_t mismatches() const { return mismatchCount.load(std::memory_order_relaxed); }
    // A whole frame that came after a message's reply, before the next
    // message went: an answer no message waited for.
    void noteReplyTooMany() { bump(tooManyCount); }
    std::int64_t repliesTooMany() const { return tooManyCount.load(std::memory_order_relaxed); }
    std::int64_t noAnswersAsked() const { return unaskedCount.load(std::memory_order_relaxed); }

    // Codes in the order of their first reply, with their counts.
    const std::vector<std::pair<std::string, std::int64_t>>& codes() const { return byCode; }
    const LatencyHistogram& fromDue() const { return dueTimes; }
    const LatencyHistogram& fromSending() const { return sendTimes; }

    // The rate reached: messages done (replies, and those that asked for
    // none) a second, from the start of the schedule to the last one; for
    // a run cut short (by a failure or a signal), to the moment it was
    // cut: the time it spent waiting for what never came is the run's.
    double rateFrom(TimePoint scheduleStart, std::optional<TimePoint> cut = {}) const;
    // The end of that time: the last message done, or the cut after it.
    TimePoint doneBy(std::optional<TimePoint> cut = {}) const;

    // Counts, elapsed time and the rate reached; then the round-trip times,
    // or in a paced run (rate asked above 0) the rate asked and the
    // latencies from due time and from sending; then the mismatches, if any.
    std::string summary(Duration elapsed, double reached, double rate = 0) const;

private:
    // Fills a tally from the counts of a run's report (report.cpp), for a
    // merge of runs' reports.
    friend struct ReportBooks;

    // One writer a tally, its worker: a count goes up by a plain add, not a
    // locked one (which would cost the hot path of every message), and a
    // reader on another thread sees each count whole.
    static void bump(std::atomic<std::int64_t>& count)
    {
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    std::atomic<std::int64_t> sentCount{0};
    std::atomic<std::int64_t> replyCount{0};
    std::atomic<std::int64_t> refusedCount{0};
    std::atomic<std::int64_t> mismatchCount{0};
    std::atomic<std::int64_t> tooManyCount{0};
    std::atomic<std::int64_t> unaskedCount{0};
    std::atomic<std::int64_t> lostCounts[3] = {0, 0, 0};
    std::atomic<std::int64_t> reconnectCount{0};
    std::atomic<std::int64_t> sameCount{0};
    std::atomic<std::int64_t> differentCount{0};
    std::atomic<std::int64_t> extraCount{0};
    std::atomic<std::int64_t> checkedCount{0};
    std::atomic<std::int64_t> failedCount{0};
    std::atomic<std::int64_t> failedBy[MostExpectations] = {};
    std::vector<std::pair<std::string, std::int64_t>> byCode;
    LatencyHistogram dueTimes;
    LatencyHistogram sendTimes;
    TimePoint latest{};
};
