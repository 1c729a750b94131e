#pragma once

// One of obrantis-send's connections, driven by a worker's event loop. It
// owns its phase: what it waits for, what it does when that comes, and what
// it does when it is overdue are one row of a table per phase, so that the
// loop only asks. It connects (each address of the name in turn), makes
// the TLS handshake when there is one, then sends its share of the rounds,
// each message waiting for its reply, and in a paced run each at its due
// time.

#include "eventloop.h"
#include "framereader.h"
#include "message.h"
#include "messagecharset.h"
#include "outgoing.h"
#include "state.h"
#include "store.h"
#include "straybytes.h"
#include "stream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class Tally;

class Connection : public Pollable {
public:
    using Clock = SendState::Clock;
    using Trouble = SendState::Trouble;

    // The connection with this number (from 1 of count) sends this many
    // rounds of the messages, in the books of tally.
    Connection(SendState& state, Tally& tally, int number, int count, std::int64_t rounds);

    // Begins connecting.
    void start();
    // Goes to another worker, between two of its loop's calls: its counts
    // from now on go in that worker's books.
    void moveTo(Tally& books) { tally = &books; }
    bool done() const { return phase == Done; }
    int numberOf() const { return number; }
    std::int64_t replied() const { return replies; }
    std::int64_t messagesSent() const { return sentCount; }

    Interest interest() const override;
    sys::Deadline dueAt() const override;
    void ready(bool readable, bool writable) override;
    void overdue(sys::Clock::time_point now) override;
    void unwatchable(const sys::Result& failure) override;

private:
    enum Phase { Connecting, Handshake, Pausing, Sending, Waiting, Reconnecting, Done };
    struct PhaseRules {
        Interest (Connection::*waitsFor)() const;
        void (Connection::*onReady)(bool readable, bool writable);
        void (Connection::*onOverdue)(Clock::time_point now);
    };
    static const PhaseRules rules[];

    // Connecting: each address of the name in turn.
    void tryNextAddress();
    Interest waitForConnect() const;
    void connectReady(bool readable, bool writable);
    void connectOverdue(Clock::time_point now);
    // Handshake: the stream's own opening (TLS).
    Interest waitForHandshake() const;
    void handshakeReady(bool readable, bool writable);
    void continueHandshake();
    void handshakeOverdue(Clock::time_point now);
    // Pausing: a paced run's next message is not due yet.
    void nextMessage(Clock::time_point now);
    Interest waitForDueTime() const;
    void pauseReady(bool readable, bool writable);
    void dueTimeCame(Clock::time_point now);
    // Sending: the message goes out; a reply or a close may come meanwhile.
    void startExchange();
    Interest waitToSend() const;
    void sendReady(bool readable, bool writable);
    void continueSending();
    void sendOverdue(Clock::time_point now);
    // Waiting: for the reply.
    Interest waitForReply() const;
    void replyReady(bool readable, bool writable);
    void replyOverdue(Clock::time_point now);
    // Reconnecting: waiting to make a lost connection again.
    Interest waitToReconnect() const;
    void reconnectTime(Clock::time_point now);
    void cannotConnect(Trouble kind, const std::string& why);
    void lose(Trouble kind, const std::string& what);
    void reconnectLater();
    // Done: nothing more.
    Interest waitForNothing() const;

    void prepareMessage();
    void readReady();
    void takeFrames();
    void dropWhatFollows();
    std::string partOfAFrame() const;
    // came: when the reply's last byte came.
    void complete(const std::string& reply, Clock::time_point came);
    void judge(const MessageView* reply, Clock::time_point came);
    void checkExpectations(const MessageView* reply, const std::string& problem);
    void keep(SendState::DiskWork what, std::string_view bytes);
    void compareWithEarlier(const MessageView* reply, std::string_view bytes,
                            const std::string& unreadable);
    bool show(std::string_view reply);
    std::string messageHead() const;
    std::string_view sentPayload() const;
    const MessageView* sentMessage();
    void doneWithoutAnswer(const std::string& why);
    // now: about now, as the caller last read the clock.
    void advance(bool connected = true, Clock::time_point now = Clock::now());
    void finish();
    void fail(Trouble kind, const std::string& what);
    void failOver(const sys::Result& result, Trouble kind, const std::string& doing);
    void warnSkipped(std::string_view where, std::string_view bytes);

    SendState& state;
    const SendOptions& options;
    Tally* tally;
    const int number;
    std::int64_t roundsLeft;
    // A paced run: this connection's slots, every interval from its first.
    const Clock::duration interval;

    Phase phase = Connecting;
    std::size_t candidate = 0;
    sys::OwnedHandle attempt;
    std::unique_ptr<Stream> stream;
    Clock::time_point deadline;
    std::int64_t replies = 0;
    std::int64_t sentCount = 0;
    // The exchange under way.
    std::size_t next = 0; // the message of the set that goes next
    std::int64_t messageNumber = 0;
    std::string_view wire; // its bytes as they go out: built's, or the set's own
    std::string built;     // a message filled or stamped for this sending
    MllpFrame replyFrame;  // the reply's frame, its room kept
    MllpFrame extraFrame;  // a frame after the reply, its room kept
    std::string controlId; // MSH-10 as it went out
    TemplateFiller filler; // with --template
    // The message filled or stamped for this sending, once read.
    MessageView sent;
    bool sentRead = false;
    bool sentReadable = false;
    MessageView replyView; // the reply's reading, its storage kept
    Charsets charsets;     // the sets replies and messages sent are read in (--expect)
    std::size_t offset = 0;
    Clock::time_point due;
    Clock::time_point sentAt;
    Clock::time_point lastByte;
    FrameReader frames;
    std::string rawReply;
    bool listenerClosed = false;
    // Reconnecting (--reconnect).
    bool connectedOnce = false;
    int failedAttempts = 0;
    Clock::duration backOff{}; // set at each connection made
    Clock::time_point reconnectAt;
};
