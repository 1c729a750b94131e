/*
 * Carries one connection from its handshake to its close without ever waiting. The event loop asks
 * interest and dueAt what to wait for and calls ready or overdue when it happens. Bytes read go
 * through the frame reader to take, which queues an answer per message; giveDueAnswers moves the
 * answers whose time has come into the output buffer, and writeSome sends it and closes the
 * connection when its end is due. Answers leave strictly in the order of their messages, so one
 * that waits for its delay or its file holds back those behind it. Counters, console, clock and
 * store writer are shared through run.
 */
#include "peer.h"

#include "console.h"
#include "header.h"
#include "listener.h"
#include "mllp.h"
#include "timestamp.h"

#include <algorithm>

namespace {

// How long a TLS handshake may take before the connection is given up.
constexpr auto HandshakeLimit = std::chrono::seconds(10);
// The pause between the two writes of a split answer.
constexpr auto SplitPause = std::chrono::milliseconds(200);
// Reads a turn: a flood on one connection leaves the others their turn.
constexpr int ReadsATurn = 16;
// A sender that sends on and on without reading its answers is read no
// more until they go: what waits for it stays bounded.
constexpr std::size_t MostUnsent = 1 << 20;
// The second bound, on answers not yet given. While they wait for a delay or a file, the output
// buffer can stay empty, so MostUnsent alone would not stop the reading.
constexpr std::size_t MostWaiting = 4096;

// Anything other than Accept and Error comes out as AR.
const char* codeName(AckCode code)
{
    return code == AckCode::Accept ? "AA" : code == AckCode::Error ? "AE" : "AR";
}

} // namespace

// Tries the handshake at once. If it fails here, the peer is already closed and listed in
// run.closed when the constructor returns.
Peer::Peer(ListenShared& run, std::unique_ptr<Stream> stream, std::string address, int number)
    : run(run)
    , stream(std::move(stream))
    , address(std::move(address))
    , number(number)
    , handshakeEnds(Clock::now() + HandshakeLimit)
    , lastHeard(Clock::now())
    , frames(run.options.maxBytes)
{
    continueHandshake();
}

Pollable::Interest Peer::interest() const
{
    if (phase == Closed)
        return {};
    // A handshake may need to read or to write at either moment, so the stream itself says which.
    if (phase == Handshake)
        return {stream->handle(), stream->wantsRead(), stream->wantsWrite()};
    // Reading ends once the sender is done, as the end of the stream would otherwise be reported
    // readable again and again. Writing is asked for only with output at hand, since an idle
    // socket is nearly always writable and would keep waking the loop.
    const bool reading =
        !stopping && !senderDone && !closeAfterWrite && !resetAfterWrite && !backedUp();
    return {stream->handle(), reading, !out.empty()};
}

// Only the front answer counts, because nothing behind it may go first. If it is still being saved
// it sets no time; saved gets things moving again.
sys::Deadline Peer::dueAt() const
{
    if (phase == Closed)
        return sys::NoDeadline;
    if (phase == Handshake)
        return handshakeEnds;
    sys::Deadline due = sys::NoDeadline;
    // An answer waiting for its file is due when the store says so.
    if (!answers.empty() && !answers.front().saving)
        due = answers.front().at;
    // The sum goes through a duration of double so that a limit with a fraction, such as 1.5 s, is
    // kept.
    if (run.options.idleTimeoutSeconds > 0 && idle())
        due = std::min(due, lastHeard
                                + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(run.options.idleTimeoutSeconds)));
    return due;
}

// Writes before it reads, so that output which can go now no longer counts in backedUp. The write
// may close the peer, hence the second look at phase.
void Peer::ready(bool readable, bool writable)
{
    if (phase == Handshake)
        return continueHandshake();
    if (phase != Open)
        return;
    if (writable && !out.empty())
        writeSome();
    if (readable && phase == Open && !stopping && !senderDone)
        readSome();
}

// Relies on being called once dueAt has passed: during the handshake it closes without looking at
// now.
void Peer::overdue(Clock::time_point now)
{
    if (phase == Handshake)
        return close("the TLS handshake did not finish within 10 s");
    if (phase != Open)
        return;
    giveDueAnswers(now);
    // Giving the answers may have closed the peer or changed what is due, so phase and dueAt are
    // asked afresh.
    if (phase == Open && run.options.idleTimeoutSeconds > 0 && idle() && now >= dueAt()) {
        char seconds[32];
        // %g prints 90 as "90 s" and 1.5 as "1.5 s", without trailing zeros.
        std::snprintf(seconds, sizeof seconds, "%g s", run.options.idleTimeoutSeconds);
        close(std::string("idle for ") + seconds);
    }
}

// out.size() includes bytes already written, as writeSome clears the buffer only when all of it
// has gone. Once that bound is reached, reading resumes after the whole buffer is sent, not as
// soon as it falls below 1 MiB.
bool Peer::backedUp() const
{
    return out.size() >= MostUnsent || answers.size() >= MostWaiting;
}

// With answers still owed the connection stays open: interest asks for no more reading, and
// writeSome closes it after the last one.
void Peer::stop()
{
    stopping = true;
    if (phase == Handshake || (phase == Open && idle()))
        close("the listener stopped");
}

void Peer::continueHandshake()
{
    const sys::Result shaken = stream->handshake();
    // On WouldBlock the phase stays Handshake, and the next ready call tries again.
    if (shaken.kind == sys::Result::WouldBlock)
        return;
    if (!shaken.done()) {
        // The failure text has to be fetched before close, which destroys the stream.
        run.console.complain("connection " + std::to_string(number) + " from " + address
                             + " refused: " + stream->failureText(shaken));
        return close("TLS handshake failed");
    }
    phase = Open;
}

// --- Reading ------------------------------------------------------------

void Peer::readSome()
{
    char buffer[64 * 1024];
    // At most 16 reads of 64 KiB, so 1 MiB a call. The other conditions are tested each time
    // because takeFrames may close the peer or fill its queue.
    for (int turn = 0; turn < ReadsATurn && phase == Open && !backedUp(); ++turn) {
        const sys::Result got = stream->read(buffer, sizeof buffer);
        if (got.kind == sys::Result::WouldBlock)
            return;
        if (got.closedInOrder()) {
            // The sender has ended its side but may still read. Answers that wait are given first,
            // and writeSome closes after them.
            senderDone = true;
            if (idle())
                close("closed by the sender");
            return;
        }
        if (!got.done())
            return close("lost: " + stream->failureText(got));
        run.bytes += got.value;
        lastHeard = Clock::now();
        frames.feed(std::string_view(buffer, std::size_t(got.value)));
        takeFrames();
        // Nothing more waits: spare the read that would only say so.
        if (phase == Open && std::size_t(got.value) < sizeof buffer
            && stream->shortReadTakesAll())
            return;
    }
}

// Takes all whole frames out of what has been fed. It stops once a close or reset is decided, so
// messages after that point are neither counted nor answered.
void Peer::takeFrames()
{
    std::string stray;
    while (phase == Open && !closeAfterWrite && !resetAfterWrite) {
        // Stray bytes can come back without a frame, which is why they are reported before the
        // frame is tested.
        const std::optional<MllpFrame> frame = frames.nextFrame(stray);
        if (!stray.empty())
            run.console.complain("connection " + std::to_string(number) + " from " + address + ": "
                                 + std::to_string(stray.size())
                                 + " bytes outside a frame skipped: " + marksOnOneLine(stray));
        stray.clear();
        if (!frame)
            return;
        take(*frame);
    }
}

// Turns a frame into a queued answer. The message number counts over all connections and includes
// messages that are too large, and it is this number that picks the fault.
void Peer::take(const MllpFrame& frame)
{
    const std::int64_t message = ++run.received;
    if (frame.truncated()) {
        const std::string head = headOf(message);
        std::string problem;
        const std::string tooLarge = "message too large: " + std::to_string(frame.size)
                                     + " bytes, more than --max-bytes "
                                     + std::to_string(run.options.maxBytes);
        // A message cut short can still be answered if its header is whole enough to read. Without
        // one there is nothing to address an answer to, so the connection is closed.
        if (!Header::read(frame.payload, problem)) {
            run.console.complain(head + ": " + tooLarge + "; dropped, connection closed");
            run.noteGiven("no answer");
            return close("message too large");
        }
        run.console.complain(head + ": " + tooLarge + "; dropped, answered AR");
        AckReply ack =
            acknowledge(frame.payload,
                        {AckCode::Reject, {207, tooLarge}, run.nextControlId(), run.clock.now()});
        queueAnswer(ack, message);
        return giveDueAnswers(Clock::now());
    }

    std::string problem;
    if (!run.console.show(frame.payload, run.options.show, problem))
        run.console.complain("cannot write the messages to standard output: " + problem);
    const Fault* fault = run.options.faultFor(message);
    AckRequest request{run.options.ack, {}, run.nextControlId(), run.clock.now()};
    // AE and AR are played by changing the request, so they go out as ordinary acknowledgements.
    // The other kinds are dealt with in queueAnswer.
    if (fault && (fault->kind == Fault::AE || fault->kind == Fault::AR)) {
        request.code = fault->kind == Fault::AE ? AckCode::Error : AckCode::Reject;
        request.error.text = std::string("answered ") + codeName(request.code)
                             + " on purpose (--fault " + std::to_string(fault->every) + ":"
                             + codeName(request.code) + ")";
    } else if (request.code != AckCode::Accept) {
        request.error.text =
            std::string("answered ") + codeName(request.code) + " as asked (--ack)";
    }
    AckReply ack = acknowledge(frame.payload, request);
    if (!ack.readable)
        run.console.complain(headOf(message)
                             + ": not an HL7 message (no MSH that names its separators)");
    Answer& next = queueAnswer(ack, message);
    // Nothing is acknowledged that was not kept: the answer waits for its
    // file.
    if (run.writer) {
        // Marked before the message is handed over, so that giveDueAnswers stops at this answer.
        // The number lets saved find it, and the request lets saved build a rejection with the
        // same control id and time.
        next.saving = true;
        next.number = message;
        next.request = std::move(request);
        run.writer->submit({std::uint64_t(number), frame.payload, message, ack.messageControlId});
        return;
    }
    giveDueAnswers(Clock::now());
}

// A result may come after the connection has closed; it is then dropped. Results are matched by
// number, and one that comes early still waits: with message 4 unsaved at the front, the answer to
// message 5 stays queued.
void Peer::saved(StoreWriter::Result result)
{
    const auto waiting = std::find_if(answers.begin(), answers.end(), [&](const Answer& answer) {
        return answer.saving && answer.number == result.number;
    });
    if (phase != Open || waiting == answers.end())
        return;
    waiting->saving = false;
    if (!result.kept) {
        run.console.complain(headOf(waiting->number) + ": " + result.problem);
        // The acknowledgement made earlier would claim a message that was not kept, so it is built
        // again as a rejection with the store's reason.
        waiting->request.code = AckCode::Reject;
        waiting->request.error = {207, result.problem};
        setReply(*waiting, acknowledge(result.message, waiting->request));
    }
    giveDueAnswers(Clock::now());
}

// --- Answering ----------------------------------------------------------

// How the lines about a message begin.
std::string Peer::headOf(std::int64_t message) const
{
    return "message " + std::to_string(message) + " from " + address;
}

Peer::Answer& Peer::queueAnswer(const AckReply& ack, std::int64_t message)
{
    Answer& next = answers.emplace_back();
    // The delay runs from the moment the message is taken, so time spent saving counts towards it.
    // Both ends can be drawn: 100-300 gives 100 to 300 ms.
    next.at = Clock::now();
    if (run.options.delayMaxMs > 0) {
        std::uniform_int_distribution<int> pick(run.options.delayMinMs, run.options.delayMaxMs);
        next.at += std::chrono::milliseconds(pick(run.random));
    }
    // Only the start of the status line, built while the acknowledgement is at hand;
    // giveDueAnswers adds the outcome. A type or control id that is missing shows as "-".
    if (run.talking())
        next.line = headOf(message) + ": " + (ack.messageType.empty() ? "-" : ack.messageType) + " "
                    + (ack.messageControlId.empty() ? "-" : ack.messageControlId) + ": ";
    const Fault* fault = run.options.faultFor(message);
    if (fault
        && (fault->kind == Fault::Silence || fault->kind == Fault::Close
            || fault->kind == Fault::Reset)) {
        // play means that no bytes are sent for this answer. Left without withheld, it also tells
        // setReply that the silence is on purpose.
        next.play = true;
        next.fault = fault->kind;
        return next;
    }
    next.split = fault && fault->kind == Fault::Split;
    setReply(next, ack);
    return next;
}

// The acknowledgement an answer sends, or none when enhanced mode says so.
void Peer::setReply(Answer& answer, const AckReply& ack)
{
    // play is also set when an acknowledgement is not wanted; withheld marks that case. So when
    // saved calls again with a rejection, a withheld answer is decided anew, while a fault on
    // purpose is not replaced.
    if (answer.play && !answer.withheld)
        return; // a fault on purpose stays as it is
    answer.play = answer.withheld = !ack.send;
    answer.fault = Fault::Silence;
    answer.bytes = ack.send ? WrapMllpFrame(ack.text) : std::string();
    answer.code = ack.code;
}

// Stops at the first answer that is not yet due or not yet saved, and at a close or reset, after
// which the answers left in the queue are not given.
void Peer::giveDueAnswers(Clock::time_point now)
{
    while (phase == Open && !answers.empty() && answers.front().at <= now && !answers.front().saving
           && !closeAfterWrite && !resetAfterWrite) {
        Answer due = std::move(answers.front());
        answers.pop_front();
        // The second half of a split answer, already reported and counted with the first.
        if (due.rest) {
            out += due.bytes;
            continue;
        }
        if (due.play) {
            const char* what = due.fault == Fault::Close   ? "no answer, connection closed"
                               : due.fault == Fault::Reset ? "no answer, connection reset"
                                                           : "no answer";
            if (run.talking())
                run.say(due.line + what);
            run.noteGiven("no answer");
            // The flags do not close at once: answers already in the buffer go first, and
            // writeSome acts when it is empty.
            closeAfterWrite = due.fault == Fault::Close;
            resetAfterWrite = due.fault == Fault::Reset;
            continue;
        }
        if (due.split) {
            // An answer of 101 bytes goes as 50 and 51. The second part returns to the front of
            // the queue so that no other answer comes between them, and its later time ends this
            // loop.
            const std::size_t half = due.bytes.size() / 2;
            out += due.bytes.substr(0, half);
            Answer rest;
            rest.at = now + SplitPause;
            rest.bytes = due.bytes.substr(half);
            rest.rest = true;
            answers.push_front(std::move(rest));
            if (run.talking())
                run.say(due.line + due.code + " in two writes");
        } else {
            out += due.bytes;
            if (run.talking())
                run.say(due.line + due.code);
        }
        run.noteGiven(due.code);
    }
    // Called even when no bytes were added, because the decisions to close are made there; a
    // silent answer may be the last thing a finished sender was owed.
    writeSome();
}

void Peer::writeSome()
{
    while (phase == Open && written < out.size()) {
        const sys::Result sent = stream->write(out.data() + written, out.size() - written);
        // What is left stays in the buffer, interest then asks for writability, and written marks
        // where to go on.
        if (sent.kind == sys::Result::WouldBlock)
            return;
        if (!sent.done())
            return close("lost: " + stream->failureText(sent));
        written += std::size_t(sent.value);
    }
    if (phase != Open)
        return;
    out.clear();
    written = 0;
    // Reached once all output has gone. A reset goes before a close in order, and both before the
    // ordinary ends, so the reported reason is the one on purpose.
    if (resetAfterWrite)
        return close("reset on purpose", true);
    if (closeAfterWrite)
        return close("closed on purpose");
    if (idle() && senderDone)
        return close("closed by the sender");
    if (idle() && stopping)
        return close("the listener stopped");
}

// May be called more than once; the test of phase keeps the peer from being listed twice in
// run.closed.
void Peer::close(const std::string& why, bool reset)
{
    if (phase == Closed)
        return;
    // Has to come before the stream is destroyed, while the socket's handle still exists.
    if (reset)
        (void)sys::resetOnClose(stream->underlying().handle());
    // The stream is null from here on, so code that runs after a possible close must test phase
    // before using it.
    stream.reset();
    phase = Closed;
    run.say("connection " + std::to_string(number) + " from " + address + " closed: " + why);
    // The peer is only listed, not deleted: callers such as readSome and takeFrames are still
    // running and look at its phase next.
    run.closed.push_back(this);
}
