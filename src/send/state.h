#pragma once

// What the connections of one obrantis-send run share with the run and
// with each other, over every worker thread: the options, the messages,
// the listener's addresses, the schedule, the message count, the books, the
// stores, and the first trouble, which stops every connection. The run
// (run.cpp) and each connection (connection.cpp) include this; neither
// includes the other's header.

#include "options.h"
#include "outgoing.h"
#include "store.h"
#include "stream.h"
#include "systemseam.h"
#include "tally.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Console;

// What the connections of a run share: the options, the messages, the
// listener's addresses, the schedule, the message count, the output, and the
// first trouble, which stops every connection of every worker.
class SendState {
public:
    using Clock = std::chrono::steady_clock;

    SendState(const SendOptions& options, const std::vector<Outgoing>& messages, Console& console,
              const StreamFactory& streams);

    const SendOptions& options;
    const std::vector<Outgoing>& messages;
    Console& console;
    const StreamFactory& streams;
    const Clock::duration timeout;
    // Messages the run is to send; -1 when a duration decides.
    const std::int64_t planned;
    // What makes the control IDs of templates unique to the run.
    const std::string runMark;
    std::vector<sys::Endpoint> endpoints;
    // When the first message is due, and after which no message starts.
    Clock::time_point scheduleStart;
    Clock::time_point endAt = Clock::time_point::max();
    // Messages are numbered in the order they start going out.
    std::atomic<std::int64_t> numbered{0};
    // Connections not done yet, over every worker; the last one done
    // wakes the stop.
    std::atomic<int> unfinished{0};
    // One a worker; the run's counts are their sum.
    std::deque<Tally> tallies;
    // With --save-sent and --save-replies: where each message sent and each
    // reply is kept, numbered as the messages are.
    MessageStore sentStore;
    MessageStore replyStore;
    // With --compare: the earlier run's replies, in order; reply k is the
    // answer to message k.
    std::vector<std::string> earlierReplies;
    // With any of them: the thread that keeps and compares, so that a slow
    // disk holds up no round trip (what waits for it is bounded by
    // DiskBudget); and its books, the comparisons', written by it alone.
    enum DiskWork : std::uint64_t { KeepSent, KeepReply, Compare };
    static constexpr std::size_t DiskBudget = std::size_t(64) << 20;
    std::unique_ptr<StoreWriter> disk;
    Tally diskBooks;

    // What went wrong: the kinds the report names, one word each
    // (troubleName). System: the run's own means failed (signals, a
    // wake-up, the wait for the network).
    enum class Trouble {
        None,
        Lookup,
        Connect,
        Handshake,
        Send,
        Receive,
        Closed,
        Timeout,
        Output,
        System,
    };
    static std::string_view troubleName(Trouble kind);
    // Readable once the run is to stop: the first trouble or an interrupt.
    // The run checks that it could be made before any connection starts.
    sys::Waker stop;
    // The first trouble ends the run, said with what was done; later ones
    // are not reported.
    void fail(Trouble kind, const std::string& what);
    bool failed() const { return troubled.load(std::memory_order_acquire) != Trouble::None; }
    Trouble trouble() const { return troubled.load(std::memory_order_acquire); }

    // HOST:PORT as the user named the listener.
    std::string destination() const;
    std::string timeoutText() const;
    std::int64_t repliesSoFar() const;
    std::int64_t refusalsSoFar() const;
    std::string doneSoFar() const;

private:
    std::atomic<Trouble> troubled{Trouble::None};
};
