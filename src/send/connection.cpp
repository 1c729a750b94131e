#include "connection.h"

#include "console.h"
#include "options.h"
#include "tally.h"

#include <cstdio>

namespace {

constexpr std::size_t ReadSize = 64 * 1024;

// One receive buffer a thread: a worker reads one connection at a time.
char* readBuffer()
{
    thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(ReadSize);
    return buffer.get();
}

} // namespace

RunShared::RunShared(const SendOptions& options, const std::vector<std::string>& messages,
                     Console& console, const StreamFactory& streams)
    : options(options)
    , messages(messages)
    , console(console)
    , streams(streams)
    , timeout(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(options.timeoutSeconds)))
    , planned(std::int64_t(messages.size()) * options.repeat)
{
}

void RunShared::fail(const std::string& what)
{
    if (troubled.exchange(true))
        return;
    console.complain(what + "; " + doneSoFar());
    stop.wake();
}

std::string RunShared::peer() const
{
    return options.host.find(':') != std::string::npos
               ? "[" + options.host + "]:" + std::to_string(options.port)
               : options.host + ":" + std::to_string(options.port);
}

std::string RunShared::timeoutText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", options.timeoutSeconds);
    return text;
}

std::int64_t RunShared::repliesSoFar() const
{
    std::int64_t sum = 0;
    for (const Tally& tally : tallies)
        sum += tally.replies();
    return sum;
}

std::int64_t RunShared::refusalsSoFar() const
{
    std::int64_t sum = 0;
    for (const Tally& tally : tallies)
        sum += tally.refusals();
    return sum;
}

std::string RunShared::doneSoFar() const
{
    return std::to_string(repliesSoFar()) + " of " + std::to_string(planned)
           + (planned == 1 ? " message" : " messages") + " done";
}

const Connection::PhaseRules Connection::rules[] = {
    // Connecting
    {&Connection::waitForConnect, &Connection::connectReady, &Connection::connectOverdue},
    // Handshake
    {&Connection::waitForHandshake, &Connection::handshakeReady, &Connection::handshakeOverdue},
    // Sending
    {&Connection::waitToSend, &Connection::sendReady, &Connection::sendOverdue},
    // Waiting
    {&Connection::waitForReply, &Connection::replyReady, &Connection::replyOverdue},
    // Done
    {&Connection::waitForNothing, nullptr, nullptr},
};

Connection::Connection(RunShared& run, Tally& tally, int number, std::int64_t rounds,
                       int& running)
    : run(run)
    , options(run.options)
    , tally(tally)
    , number(number)
    , roundsLeft(rounds)
    , running(running)
{
}

void Connection::start()
{
    deadline = Clock::now() + run.timeout;
    tryNextAddress();
}

Pollable::Interest Connection::interest() const
{
    return (this->*rules[phase].waitsFor)();
}

sys::Deadline Connection::dueAt() const
{
    if (phase == Done)
        return sys::NoDeadline;
    // Without frames, a reply ends when the peer has been silent so long.
    if (phase == Waiting && options.raw && !rawReply.empty())
        return std::min(deadline, lastByte + std::chrono::milliseconds(options.idleMs));
    return deadline;
}

void Connection::ready(bool readable, bool writable)
{
    if (rules[phase].onReady && !run.failed())
        (this->*rules[phase].onReady)(readable, writable);
}

void Connection::overdue(sys::Clock::time_point now)
{
    if (rules[phase].onOverdue && !run.failed())
        (this->*rules[phase].onOverdue)(now);
}

void Connection::fail(const std::string& what)
{
    run.fail("message " + std::to_string(messageNumber) + ": " + what);
    finish();
}

void Connection::finish()
{
    if (phase == Done)
        return;
    phase = Done;
    stream.reset();
    attempt.reset();
    --running;
}

// --- Connecting ---------------------------------------------------------

void Connection::tryNextAddress()
{
    int lastError = 0;
    for (; candidate < run.endpoints.size(); ++candidate) {
        const sys::Endpoint& endpoint = run.endpoints[candidate];
        const sys::Result opened = sys::openTcp(endpoint.family);
        if (!opened.done()) {
            run.fail("cannot connect to " + run.peer() + ": " + sys::errorText(opened.error));
            return finish();
        }
        attempt = sys::Socket(sys::Handle(opened.value));
        const sys::Result started = sys::startConnect(attempt.handle(), endpoint);
        if (started.done()) {
            phase = Connecting;
            return;
        }
        lastError = started.error;
        attempt.reset();
    }
    run.fail("cannot connect to " + run.peer() + ": " + sys::errorText(lastError));
    finish();
}

Pollable::Interest Connection::waitForConnect() const
{
    return {attempt.handle(), false, true};
}

void Connection::connectReady(bool, bool writable)
{
    if (!writable)
        return;
    const sys::Result outcome = sys::connectOutcome(attempt.handle());
    if (!outcome.done()) {
        attempt.reset();
        // The next address the name has, if any.
        if (++candidate < run.endpoints.size())
            return tryNextAddress();
        run.fail("cannot connect to " + run.peer() + ": " + sys::errorText(outcome.error));
        return finish();
    }
    std::string problem;
    stream = run.streams.make(std::move(attempt), problem);
    if (!stream) {
        run.fail("cannot connect to " + run.peer() + ": " + problem);
        return finish();
    }
    phase = Handshake;
    continueHandshake();
}

void Connection::connectOverdue(Clock::time_point)
{
    run.fail("cannot connect to " + run.peer() + ": timed out after " + run.timeoutText());
    finish();
}

// --- Handshake ----------------------------------------------------------

Pollable::Interest Connection::waitForHandshake() const
{
    return {stream->handle(), stream->wantsRead(), stream->wantsWrite()};
}

void Connection::handshakeReady(bool, bool)
{
    continueHandshake();
}

void Connection::continueHandshake()
{
    const sys::Result shaken = stream->handshake();
    if (shaken.kind == sys::Result::WouldBlock)
        return;
    if (!shaken.done()) {
        run.fail("cannot connect to " + run.peer() + ": " + stream->failureText(shaken));
        return finish();
    }
    startExchange();
}

void Connection::handshakeOverdue(Clock::time_point)
{
    run.fail("cannot connect to " + run.peer() + ": the TLS handshake did not finish within "
             + run.timeoutText());
    finish();
}

// --- Sending ------------------------------------------------------------

void Connection::startExchange()
{
    if (roundsLeft == 0)
        return finish();
    messageNumber = ++run.numbered;
    if (peerClosed)
        return fail("connection closed by " + run.peer());
    tally.noteSent();
    phase = Sending;
    offset = 0;
    rawReply.clear();
    sentAt = Clock::now();
    deadline = sentAt + run.timeout;
    continueSending();
}

Pollable::Interest Connection::waitToSend() const
{
    // Also reading: a reply or a close may come before the end.
    return {stream->handle(), true, true};
}

void Connection::sendReady(bool readable, bool writable)
{
    if (readable)
        readReady();
    if (writable && phase == Sending && !run.failed())
        continueSending();
}

void Connection::continueSending()
{
    const std::string& message = run.messages[next];
    while (offset < message.size()) {
        const sys::Result sent = stream->write(message.data() + offset, message.size() - offset);
        if (sent.kind == sys::Result::WouldBlock)
            return;
        if (!sent.done())
            return fail("sending to " + run.peer() + " failed: " + stream->failureText(sent));
        offset += std::size_t(sent.value);
    }
    phase = Waiting;
    // A reply may have come while the message was still going out.
    if (!options.raw)
        takeFrames();
}

void Connection::sendOverdue(Clock::time_point)
{
    fail(run.peer() + " did not take the message within " + run.timeoutText());
}

// --- Waiting ------------------------------------------------------------

Pollable::Interest Connection::waitForReply() const
{
    return {stream->handle(), true, false};
}

void Connection::replyReady(bool readable, bool)
{
    if (readable)
        readReady();
}

void Connection::replyOverdue(Clock::time_point now)
{
    if (options.raw && !rawReply.empty()
        && now - lastByte >= std::chrono::milliseconds(options.idleMs))
        return complete(std::exchange(rawReply, {}));
    if (now >= deadline)
        fail("no reply from " + run.peer() + " within " + run.timeoutText());
}

void Connection::readReady()
{
    char* buffer = readBuffer();
    const sys::Result got = stream->read(buffer, ReadSize);
    if (got.kind == sys::Result::WouldBlock)
        return;
    if (got.done()) {
        const std::string_view bytes(buffer, std::size_t(got.value));
        if (options.raw) {
            rawReply.append(bytes);
            lastByte = Clock::now();
        } else {
            frames.feed(bytes);
            if (phase == Waiting)
                takeFrames();
        }
        return;
    }
    if (got.closedInOrder()) {
        peerClosed = true;
        // Without frames, the end of the stream also ends a reply.
        if (options.raw && phase == Waiting && !rawReply.empty())
            return complete(std::exchange(rawReply, {}));
        return fail("connection closed by " + run.peer() + " before the reply");
    }
    fail("receiving from " + run.peer() + " failed: " + stream->failureText(got));
}

void Connection::warnSkipped(const std::string& where, const std::string& bytes)
{
    run.console.complain("message " + std::to_string(messageNumber) + ": "
                         + std::to_string(bytes.size()) + " bytes " + where
                         + " skipped: " + marksOnOneLine(bytes));
}

void Connection::takeFrames()
{
    std::string stray;
    std::optional<MllpFrame> reply = frames.nextFrame(stray);
    if (!stray.empty())
        warnSkipped("outside a frame", stray);
    if (reply)
        complete(reply->payload);
}

void Connection::complete(const std::string& reply)
{
    const auto roundTrip = Clock::now() - sentAt;
    const Verdict verdict = judgeReply(reply);
    tally.noteReply(verdict, roundTrip);
    if (!options.quiet) {
        std::string line = "message " + std::to_string(messageNumber);
        if (options.connections > 1)
            line += " (connection " + std::to_string(number) + ")";
        run.console.say(line + ": " + verdict.code + " in " + durationText(roundTrip));
    }
    std::string problem;
    if (!run.console.show(reply, options.show, problem))
        return fail("cannot write the replies to standard output: " + problem);
    // One message at a time: each reply shows as it comes.
    if (options.repeat == 1 && options.connections == 1)
        run.console.flushOutput();

    // Nothing else was asked for: what follows the reply is not an answer.
    if (!options.raw && !frames.pending().empty()) {
        warnSkipped("after the reply", frames.pending());
        frames.clear();
    }
    if (++next == run.messages.size()) {
        next = 0;
        --roundsLeft;
    }
    startExchange();
}

// --- Done ---------------------------------------------------------------

Pollable::Interest Connection::waitForNothing() const
{
    return {};
}
