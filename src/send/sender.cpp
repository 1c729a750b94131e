#include "sender.h"

#include "acknowledgement.h"
#include "framereader.h"
#include "report.h"
#include "socketapi.h"
#include "stream.h"
#include "wiretext.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using socketapi::Result;

constexpr std::size_t ReadSize = 64 * 1024;
// A progress line appears once a run has lasted this long, and changes at
// most this often.
constexpr auto ProgressAfter = std::chrono::seconds(1);
constexpr auto ProgressEvery = std::chrono::milliseconds(100);

// The bytes as the reply box would show them, on one line.
std::string marks(std::string_view bytes)
{
    QString shown = replyDisplayText(bytes);
    shown.remove(QChar('\n'));
    return shown.toStdString();
}

class Sender {
public:
    Sender(const SendOptions& options, const std::vector<std::string>& messages,
           const Console& console, const StreamFactory& streams)
        : options(options)
        , messages(messages)
        , console(console)
        , streams(streams)
        , timeout(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(options.timeoutSeconds)))
        , planned(std::int64_t(messages.size()) * options.repeat)
        , buffer(std::make_unique_for_overwrite<char[]>(ReadSize))
    {
    }

    int run();

private:
    struct Connection {
        int number = 0;
        std::int64_t roundsLeft = 0;
        std::size_t next = 0; // the message of the set that goes next
        enum class Phase { Connecting, Opening, Sending, Waiting, Done } phase = Phase::Connecting;
        std::size_t candidate = 0;
        socketapi::Socket attempt;
        std::unique_ptr<Stream> stream;
        Clock::time_point deadline;
        // The exchange under way.
        std::int64_t messageNumber = 0;
        std::size_t offset = 0;
        Clock::time_point sentAt;
        Clock::time_point lastByte;
        FrameReader frames;
        std::string rawReply;
        bool peerClosed = false;
    };

    bool lookUp();
    void beginConnect(Connection& c);
    void connectReady(Connection& c);
    void continueOpening(Connection& c);
    void startExchange(Connection& c);
    void continueSending(Connection& c);
    void readReady(Connection& c);
    void takeFrames(Connection& c);
    void complete(Connection& c, const std::string& reply);
    void checkTime(Connection& c, Clock::time_point now);
    void finish(Connection& c);

    // The first trouble ends the run.
    void fail(const std::string& what);
    void fail(const Connection& c, const std::string& what);
    // Talk on standard error, one line, the progress line out of the way.
    void say(const std::string& line);
    void updateProgress(Clock::time_point now);
    std::string peer() const;
    std::string doneSoFar() const;
    std::string timeoutText() const;

    const SendOptions& options;
    const std::vector<std::string>& messages;
    const Console& console;
    const StreamFactory& streams;
    const Clock::duration timeout;
    const std::int64_t planned;

    std::vector<socketapi::Endpoint> endpoints;
    std::vector<Connection> connections;
    RunReport report;
    std::unique_ptr<char[]> buffer;
    std::int64_t numbered = 0;
    Clock::time_point started;
    std::optional<std::string> trouble;
    bool interrupted = false;
    bool progressShown = false;
    Clock::time_point progressAt;
};

std::string Sender::peer() const
{
    return options.host.find(':') != std::string::npos
               ? "[" + options.host + "]:" + std::to_string(options.port)
               : options.host + ":" + std::to_string(options.port);
}

std::string Sender::timeoutText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", options.timeoutSeconds);
    return text;
}

std::string Sender::doneSoFar() const
{
    return std::to_string(report.replies()) + " of " + std::to_string(planned)
           + (planned == 1 ? " message" : " messages") + " done";
}

void Sender::say(const std::string& line)
{
    if (progressShown) {
        std::fputs("\r\033[K", console.err);
        progressShown = false;
    }
    std::fputs((line + "\n").c_str(), console.err);
}

void Sender::fail(const std::string& what)
{
    if (trouble)
        return;
    trouble = what;
    say("obrantis-send: " + what + "; " + doneSoFar());
}

void Sender::fail(const Connection& c, const std::string& what)
{
    fail("message " + std::to_string(c.messageNumber) + ": " + what);
}

bool Sender::lookUp()
{
    if (const auto numeric = socketapi::numericEndpoint(options.host, options.port)) {
        endpoints = {*numeric};
        return true;
    }
    // The resolver waits as long as it likes: it runs aside, and is left
    // behind when the time-out comes or the user interrupts.
    struct Outcome {
        Result result;
        std::vector<socketapi::Endpoint> found;
    };
    auto outcome = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> ready = outcome->get_future();
    std::thread([outcome, host = options.host, port = options.port] {
        Outcome o;
        o.result = socketapi::lookup(host, port, o.found);
        outcome->set_value(std::move(o));
    }).detach();

    socketapi::Watch interrupt{socketapi::interruptHandle(), true};
    const auto deadline = Clock::now() + timeout;
    while (ready.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (Clock::now() >= deadline) {
            fail("looking up " + options.host + " timed out after " + timeoutText());
            return false;
        }
        socketapi::waitForEvents(std::span(&interrupt, 1), 20);
        if (interrupt.readable) {
            interrupted = true;
            return false;
        }
    }
    Outcome o = ready.get();
    if (!o.result.done()) {
        fail("cannot look up " + options.host + ": " + socketapi::lookupErrorText(o.result.error));
        return false;
    }
    endpoints = std::move(o.found);
    return true;
}

void Sender::beginConnect(Connection& c)
{
    int lastError = 0;
    while (c.candidate < endpoints.size()) {
        const socketapi::Endpoint& endpoint = endpoints[c.candidate];
        const Result opened = socketapi::openTcp(endpoint.family);
        if (!opened.done()) {
            fail("cannot connect to " + peer() + ": " + socketapi::errorText(opened.error));
            return;
        }
        c.attempt = socketapi::Socket(socketapi::Handle(opened.value));
        const Result started = socketapi::startConnect(c.attempt.handle(), endpoint);
        if (started.done()) {
            c.phase = Connection::Phase::Connecting;
            return;
        }
        lastError = started.error;
        c.attempt.reset();
        ++c.candidate;
    }
    fail("cannot connect to " + peer() + ": " + socketapi::errorText(lastError));
}

void Sender::connectReady(Connection& c)
{
    const Result outcome = socketapi::connectOutcome(c.attempt.handle());
    if (!outcome.done()) {
        c.attempt.reset();
        // The next address the name has, if any.
        if (++c.candidate < endpoints.size())
            return beginConnect(c);
        return fail("cannot connect to " + peer() + ": " + socketapi::errorText(outcome.error));
    }
    c.stream = streams.make(std::move(c.attempt));
    c.phase = Connection::Phase::Opening;
    continueOpening(c);
}

void Sender::continueOpening(Connection& c)
{
    const Result opened = c.stream->open();
    if (opened.kind == Result::WouldBlock)
        return;
    if (!opened.done())
        return fail("cannot connect to " + peer() + ": " + c.stream->failureText(opened));
    startExchange(c);
}

void Sender::startExchange(Connection& c)
{
    if (c.roundsLeft == 0)
        return finish(c);
    c.messageNumber = ++numbered;
    if (c.peerClosed)
        return fail(c, "connection closed by " + peer());
    report.noteSent();
    c.phase = Connection::Phase::Sending;
    c.offset = 0;
    c.rawReply.clear();
    c.sentAt = Clock::now();
    c.deadline = c.sentAt + timeout;
    continueSending(c);
}

void Sender::continueSending(Connection& c)
{
    const std::string& message = messages[c.next];
    while (c.offset < message.size()) {
        const Result sent = c.stream->write(message.data() + c.offset, message.size() - c.offset);
        if (sent.kind == Result::WouldBlock)
            return;
        if (!sent.done())
            return fail(c, "sending to " + peer() + " failed: " + c.stream->failureText(sent));
        c.offset += std::size_t(sent.value);
    }
    c.phase = Connection::Phase::Waiting;
    // A reply may have come while the message was still going out.
    if (!options.raw)
        takeFrames(c);
}

void Sender::readReady(Connection& c)
{
    const Result got = c.stream->read(buffer.get(), ReadSize);
    if (got.kind == Result::WouldBlock)
        return;
    if (got.done()) {
        const std::string_view bytes(buffer.get(), std::size_t(got.value));
        if (options.raw) {
            c.rawReply.append(bytes);
            c.lastByte = Clock::now();
        } else {
            c.frames.feed(bytes);
            if (c.phase == Connection::Phase::Waiting)
                takeFrames(c);
        }
        return;
    }
    if (got.closedInOrder()) {
        c.peerClosed = true;
        // Without frames, the end of the stream also ends a reply.
        if (options.raw && c.phase == Connection::Phase::Waiting && !c.rawReply.empty())
            return complete(c, std::exchange(c.rawReply, {}));
        return fail(c, "connection closed by " + peer() + " before the reply");
    }
    fail(c, "receiving from " + peer() + " failed: " + c.stream->failureText(got));
}

void Sender::takeFrames(Connection& c)
{
    std::string stray;
    const std::optional<std::string> reply = c.frames.nextFrame(stray);
    if (!stray.empty())
        say("obrantis-send: message " + std::to_string(c.messageNumber) + ": "
            + std::to_string(stray.size()) + " bytes outside a frame skipped: " + marks(stray));
    if (reply)
        complete(c, *reply);
}

void Sender::complete(Connection& c, const std::string& reply)
{
    const auto roundTrip = Clock::now() - c.sentAt;
    const std::optional<std::string> code = acknowledgementCode(reply);
    report.noteReply(code, roundTrip);
    if (!options.quiet) {
        std::string line = "message " + std::to_string(c.messageNumber);
        if (options.connections > 1)
            line += " (connection " + std::to_string(c.number) + ")";
        line += ": " + RunReport::codeName(code) + " in " + durationText(roundTrip);
        say(line);
    }
    switch (options.show) {
    case SendOptions::Show::Marks: {
        const QByteArray shown = replyDisplayText(reply).toUtf8();
        std::fwrite(shown.constData(), 1, std::size_t(shown.size()), console.out);
        std::fputc('\n', console.out);
        break;
    }
    case SendOptions::Show::Raw:
        std::fwrite(reply.data(), 1, reply.size(), console.out);
        break;
    case SendOptions::Show::None:
        break;
    }
    if (options.repeat == 1 && options.connections == 1)
        std::fflush(console.out);

    // Nothing else was asked for: what follows the reply is not an answer.
    if (!options.raw && !c.frames.pending().empty()) {
        say("obrantis-send: message " + std::to_string(c.messageNumber) + ": "
            + std::to_string(c.frames.pending().size())
            + " bytes after the reply skipped: " + marks(c.frames.pending()));
        c.frames.clear();
    }
    if (++c.next == messages.size()) {
        c.next = 0;
        --c.roundsLeft;
    }
    startExchange(c);
}

void Sender::checkTime(Connection& c, Clock::time_point now)
{
    using Phase = Connection::Phase;
    if (c.phase == Phase::Waiting && options.raw && !c.rawReply.empty()
        && now - c.lastByte >= std::chrono::milliseconds(options.idleMs))
        return complete(c, std::exchange(c.rawReply, {}));
    if (c.phase == Phase::Done || now < c.deadline)
        return;
    switch (c.phase) {
    case Phase::Connecting:
    case Phase::Opening:
        return fail("cannot connect to " + peer() + ": timed out after " + timeoutText());
    case Phase::Sending:
        return fail(c, peer() + " did not take the message within " + timeoutText());
    case Phase::Waiting:
        return fail(c, "no reply from " + peer() + " within " + timeoutText());
    case Phase::Done:
        return;
    }
}

void Sender::finish(Connection& c)
{
    c.phase = Connection::Phase::Done;
    c.stream.reset();
    c.attempt.reset();
}

void Sender::updateProgress(Clock::time_point now)
{
    if (!console.errIsTerminal || now - started < ProgressAfter || now < progressAt)
        return;
    progressAt = now + ProgressEvery;
    std::fputs(("\r" + report.progress(now - started, planned) + "\033[K").c_str(), console.err);
    std::fflush(console.err);
    progressShown = true;
}

int Sender::run()
{
    started = Clock::now();
    // The interrupt is ours from the start: Ctrl+C ends the run with a
    // summary instead of ending the process.
    const socketapi::Handle interrupt = socketapi::interruptHandle();
    if (!interrupted && lookUp()) {
        const int count = int(std::min<std::int64_t>(options.connections, options.repeat));
        connections.resize(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            Connection& c = connections[std::size_t(i)];
            c.number = i + 1;
            // Round r goes to connection r % count.
            c.roundsLeft = (options.repeat - i + count - 1) / count;
            c.deadline = Clock::now() + timeout;
            beginConnect(c);
        }
    }

    std::vector<socketapi::Watch> watches;
    std::vector<Connection*> watched;
    while (!trouble && !interrupted) {
        using Phase = Connection::Phase;
        watches.clear();
        watched.clear();
        Clock::time_point wake = Clock::time_point::max();
        for (Connection& c : connections) {
            if (c.phase == Phase::Done)
                continue;
            socketapi::Watch watch;
            switch (c.phase) {
            case Phase::Connecting:
                watch = {c.attempt.handle(), false, true};
                break;
            case Phase::Opening:
                watch = {c.stream->handle(), c.stream->wantsRead(), c.stream->wantsWrite()};
                break;
            case Phase::Sending:
                // Also reading: a reply or a close may come before the end.
                watch = {c.stream->handle(), true, true};
                break;
            case Phase::Waiting:
                watch = {c.stream->handle(), true, false};
                break;
            case Phase::Done:
                break;
            }
            watches.push_back(watch);
            watched.push_back(&c);
            wake = std::min(wake, c.deadline);
            if (options.raw && c.phase == Phase::Waiting && !c.rawReply.empty())
                wake = std::min(wake, c.lastByte + std::chrono::milliseconds(options.idleMs));
        }
        if (watched.empty())
            break;
        if (console.errIsTerminal)
            wake = std::min(wake, std::max(progressAt, started + ProgressAfter));
        watches.push_back({interrupt, true, false});

        const auto left = wake - Clock::now();
        const int waitMs =
            left <= Clock::duration::zero()
                ? 0
                : int(std::ceil(std::chrono::duration<double, std::milli>(
                                    std::min(left, Clock::duration(std::chrono::hours(1))))
                                    .count()));
        const Result waited = socketapi::waitForEvents(watches, waitMs);
        if (!waited.done()) {
            fail("waiting for the network failed: " + socketapi::errorText(waited.error));
            break;
        }
        if (watches.back().readable) {
            interrupted = true;
            break;
        }
        for (std::size_t i = 0; i < watched.size() && !trouble; ++i) {
            Connection& c = *watched[i];
            const socketapi::Watch& w = watches[i];
            switch (c.phase) {
            case Phase::Connecting:
                if (w.writable)
                    connectReady(c);
                break;
            case Phase::Opening:
                if (w.readable || w.writable)
                    continueOpening(c);
                break;
            case Phase::Sending:
                if (w.readable)
                    readReady(c);
                if (w.writable && !trouble && c.phase == Phase::Sending)
                    continueSending(c);
                break;
            case Phase::Waiting:
                if (w.readable)
                    readReady(c);
                break;
            case Phase::Done:
                break;
            }
        }
        const auto now = Clock::now();
        for (Connection& c : connections)
            if (!trouble)
                checkTime(c, now);
        updateProgress(now);
    }

    const auto elapsed = Clock::now() - started;
    for (Connection& c : connections)
        finish(c);
    if (interrupted)
        say("obrantis-send: interrupted; " + doneSoFar());
    if (progressShown)
        std::fputs("\r\033[K", console.err);
    std::fputs(report.summary(elapsed).c_str(), console.err);
    std::fflush(console.out);
    std::fflush(console.err);
    if (interrupted)
        return Interrupted;
    if (trouble)
        return Trouble;
    return report.refusals() > 0 ? NotAccepted : AllAccepted;
}

} // namespace

int runSender(const SendOptions& options, const std::vector<std::string>& messages,
              const Console& console, const StreamFactory& streams)
{
    return Sender(options, messages, console, streams).run();
}
