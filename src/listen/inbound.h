#pragma once

// One sender's connection to obrantis-listen, driven by the listener's
// event loop: it reads MLLP frames however they come, keeps and shows each
// message, and answers each in turn, at its time (a delay), or not at all,
// or with a fault on purpose. A connection never waits for anything but its
// own socket and its own times, so a sender that stalls, sends garbage or
// stops in the middle of a frame holds up no other.

#include "acknowledgement.h"
#include "answerplan.h"
#include "eventloop.h"
#include "framereader.h"
#include "options.h"
#include "rules.h"
#include "store.h"
#include "straybytes.h"
#include "stream.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

struct ListenState;

class Inbound : public Pollable {
public:
    using Clock = sys::Clock;

    Inbound(ListenState& state, std::unique_ptr<Stream> stream, const std::string& address,
            std::uint64_t number);

    Interest interest() const override;
    sys::Deadline dueAt() const override;
    void ready(bool readable, bool writable) override;
    void overdue(sys::Clock::time_point now) override;
    void unwatchable(const sys::Result& failure) override;

    std::uint64_t id() const { return number; }
    // The store has kept (or failed to keep) one of this connection's
    // messages.
    void saved(StoreWriter::Result result);
    // The listener is stopping: no more is read; what came whole is
    // finished, then the connection closes.
    void stop();
    // When the last answer waiting is due (now, when none waits).
    Clock::time_point lastDue() const;
    // Ends the connection, saying why; it goes on the run's list of the
    // closed, to be swept.
    void close(const std::string& why, bool reset = false);

private:
    enum Phase { Handshake, Open, Closed };

    // What an answer does when its time comes.
    enum class Kind {
        Acknowledgement, // its bytes go
        Split,           // its bytes go in two writes, SplitPause apart
        SecondHalf,      // the second write of a split answer
        Withheld,        // nothing goes, as MSH-15 asks
        Silence,         // nothing goes: a fault on purpose
        Close,           // nothing goes, the connection closes in order
        Reset,           // nothing goes, the connection is reset
    };
    // An answer waiting for its time.
    struct PendingAnswer {
        Clock::time_point at;
        Kind kind = Kind::Acknowledgement;
        const Fault* fault = nullptr; // the fault on purpose it plays, if any
        std::string bytes;            // framed, for the kinds that send
        std::string code;             // MSA-1 of the bytes
        std::string line;             // the status line, its answer to come (unless -q)
        std::string note;             // after the answer in the line: the rule that decided
        // Waiting for its file: nothing goes before it is kept.
        bool saving = false;
        std::int64_t number = 0; // the message's, in order of arrival
        AckRequest request;      // to answer AR instead when it cannot be kept
    };

    void continueHandshake();
    void readSome();
    void takeFrames(StrayBytes& stray);
    void take(const MllpFrame& frame);
    void takeTooLarge(const MllpFrame& frame, const MessageView* view, std::int64_t message);
    void showMessage(std::string_view bytes);
    static std::string ruleNote(const AnswerPlan& plan);
    // delayMs: the rules' delay, -1 for --delay's.
    PendingAnswer& queueAnswer(const AckReply& ack, std::int64_t message, const Fault* fault,
                               int delayMs = -1);
    void giveOnceKept(PendingAnswer& answer, std::string_view bytes, std::int64_t message,
                      const AckRequest& request, const std::string& controlId);
    std::string headOf(std::int64_t message) const;
    void settleDelivery(PendingAnswer& answer, const AckReply& ack);
    void giveDueAnswers(Clock::time_point now);
    void writeSome();
    bool idle() const { return answers.empty() && out.empty(); }
    bool backedUp() const;
    bool waitsForStore() const;

    ListenState& state;
    std::unique_ptr<Stream> stream;
    const std::uint64_t number;
    const std::string name; // "connection N from ADDRESS"
    const std::string address;
    Phase phase = Handshake;
    Clock::time_point handshakeEnds;
    Clock::time_point lastHeard;
    // The last answer given and written: a connection is idle only from
    // the later of this and lastHeard.
    Clock::time_point lastAnswered;
    FrameReader frames;
    MessageView reading; // of the message being taken, its storage kept
    std::deque<PendingAnswer> answers;
    std::size_t saving = 0; // answers waiting for their files
    std::string out;
    std::size_t written = 0;
    bool senderDone = false; // the sender ended its side
    bool stopping = false;
    // A fault that ends the connection, once what is before it is written.
    bool closeAfterWrite = false;
    bool resetAfterWrite = false;
};
