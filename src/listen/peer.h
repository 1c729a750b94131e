#pragma once

// One sender's connection to obrantis-listen, driven by the listener's
// event loop: it reads MLLP frames however they come, keeps and shows each
// message, and answers each in turn, at its time (a delay), or not at all,
// or with a fault on purpose. A connection never waits for anything but its
// own socket and its own times, so a sender that stalls, sends garbage or
// stops in the middle of a frame holds up no other.

#include "acknowledge.h"
#include "eventloop.h"
#include "framereader.h"
#include "options.h"
#include "store.h"
#include "stream.h"

#include <deque>
#include <memory>
#include <string>

struct ListenShared;

class Peer : public Pollable {
public:
    Peer(ListenShared& run, std::unique_ptr<Stream> stream, std::string address, int number);

    Interest interest() const override;
    sys::Deadline dueAt() const override;
    void ready(bool readable, bool writable) override;
    void overdue(sys::Clock::time_point now) override;

    bool finished() const { return phase == Closed; }
    int id() const { return number; }
    // The store has kept (or failed to keep) one of this connection's
    // messages.
    void saved(StoreWriter::Result result);
    // The listener is stopping: no more is read; what came whole is
    // finished, then the connection closes.
    void stop();

private:
    using Clock = sys::Clock;
    enum Phase { Handshake, Open, Closed };

    // An answer waiting for its time: the bytes to write, or the fault to
    // play instead.
    struct Answer {
        Clock::time_point at;
        std::string bytes;
        std::string code;              // MSA-1 of the bytes
        Fault::Kind fault = Fault::AE; // with play
        bool play = false;             // silence, close, reset: no bytes
        bool withheld = false;         // no answer, as MSH-15 asks
        bool split = false;            // goes in two writes
        bool rest = false;             // the second write of a split answer
        std::string line;              // the status line, its answer to come (unless -q)
        // Waiting for its file: nothing goes before it is kept.
        bool saving = false;
        std::int64_t number = 0; // the message's, in order of arrival
        AckRequest request;      // to answer AR instead when it cannot be kept
    };

    void continueHandshake();
    void readSome();
    void takeFrames();
    void take(const MllpFrame& frame);
    Answer& queueAnswer(const AckReply& ack, std::int64_t message);
    std::string headOf(std::int64_t message) const;
    void setReply(Answer& answer, const AckReply& ack);
    void giveDueAnswers(Clock::time_point now);
    void writeSome();
    void close(const std::string& why, bool reset = false);
    bool idle() const { return answers.empty() && out.empty(); }
    bool backedUp() const;

    ListenShared& run;
    std::unique_ptr<Stream> stream;
    const std::string address;
    const int number;
    Phase phase = Handshake;
    Clock::time_point handshakeEnds;
    Clock::time_point lastHeard;
    FrameReader frames;
    std::deque<Answer> answers;
    std::string out;
    std::size_t written = 0;
    bool senderDone = false; // the sender ended its side
    bool stopping = false;
    // A fault that ends the connection, once what is before it is written.
    bool closeAfterWrite = false;
    bool resetAfterWrite = false;
};
