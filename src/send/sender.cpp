#include "sender.h"

#include "acknowledgement.h"
#include "framereader.h"
#include "report.h"
#include "socketapi.h"
#include "stream.h"
#include "wiretext.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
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
// Each connection runs in a thread of its own, as a client that sleeps in
// its own receive would, up to this many; more connections share them.
// Fewer threads than connections cost throughput on loopback, where the
// peer answers within microseconds.
constexpr int MaxWorkers = 64;

// The bytes as the reply box would show them, on one line.
std::string marks(std::string_view bytes)
{
    QString shown = replyDisplayText(bytes);
    shown.remove(QChar('\n'));
    return shown.toStdString();
}

// Milliseconds until a time, rounded up, for a wait; 0 when it has come.
int millisUntil(Clock::time_point when)
{
    const auto left = when - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto capped = std::min<Clock::duration>(left, std::chrono::hours(1));
    return int(std::ceil(std::chrono::duration<double, std::milli>(capped).count()));
}

// What the whole run shares: the options, the messages, the peer's
// addresses, the message count, the output and the first trouble. The
// connections are shared out among workers, a thread each.
class Run {
public:
    Run(const SendOptions& options, const std::vector<std::string>& messages,
        const Console& console, const StreamFactory& streams)
        : options(options)
        , messages(messages)
        , console(console)
        , streams(streams)
        , timeout(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(options.timeoutSeconds)))
        , planned(std::int64_t(messages.size()) * options.repeat)
    {
    }

    int run();

    const SendOptions& options;
    const std::vector<std::string>& messages;
    const Console& console;
    const StreamFactory& streams;
    const Clock::duration timeout;
    const std::int64_t planned;
    std::vector<socketapi::Endpoint> endpoints;

    std::atomic<std::int64_t> numbered{0};
    std::atomic<std::int64_t> replies{0};
    std::atomic<std::int64_t> refused{0};
    // Readable once the run is to stop: the first trouble or an interrupt.
    socketapi::Waker stop;
    socketapi::Handle interrupt = socketapi::InvalidHandle;
    std::atomic<bool> interrupted{false};

    // The first trouble ends the run; later ones are not reported.
    void fail(const std::string& what);
    bool failed() const { return troubled.load(std::memory_order_relaxed); }
    // Talk on standard error, one line, the progress line out of the way.
    void say(const std::string& line);
    // A reply on standard output, whole.
    void show(const std::string& reply);

    std::string peer() const;
    std::string timeoutText() const;
    std::string doneSoFar() const;

private:
    bool lookUp();
    void updateProgress(Clock::time_point now);

    Clock::time_point started;
    std::mutex output;
    bool progressShown = false;
    Clock::time_point progressAt;
    std::atomic<bool> troubled{false};
};

// A share of the connections, run by one thread in one wait over them all
// (socketapi's waitForEvents), so that nothing waits without a bound: every
// connection attempt and every exchange (the message's send and its reply)
// has a deadline, and a stop or Ctrl+C wakes the wait.
class Worker {
public:
    explicit Worker(Run& run)
        : run(run)
        , options(run.options)
        , buffer(std::make_unique_for_overwrite<char[]>(ReadSize))
    {
    }

    // The connection with this number (from 1) sends this many rounds.
    void add(int number, std::int64_t rounds);
    void loop();
    const RunReport& report() const { return done; }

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
    using Phase = Connection::Phase;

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
    void fail(const Connection& c, const std::string& what);

    Run& run;
    const SendOptions& options;
    std::vector<Connection> connections;
    RunReport done;
    std::unique_ptr<char[]> buffer;
};

std::string Run::peer() const
{
    return options.host.find(':') != std::string::npos
               ? "[" + options.host + "]:" + std::to_string(options.port)
               : options.host + ":" + std::to_string(options.port);
}

std::string Run::timeoutText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", options.timeoutSeconds);
    return text;
}

std::string Run::doneSoFar() const
{
    return std::to_string(replies.load()) + " of " + std::to_string(planned)
           + (planned == 1 ? " message" : " messages") + " done";
}

void Run::say(const std::string& line)
{
    const std::lock_guard lock(output);
    if (progressShown) {
        std::fputs("\r\033[K", console.err);
        progressShown = false;
    }
    std::fputs((line + "\n").c_str(), console.err);
}

void Run::show(const std::string& reply)
{
    if (options.show == SendOptions::Show::None)
        return;
    std::unique_lock outputLock(output);
    if (options.show == SendOptions::Show::Marks) {
        const QByteArray shown = replyDisplayText(reply).toUtf8();
        std::fwrite(shown.constData(), 1, std::size_t(shown.size()), console.out);
        std::fputc('\n', console.out);
    } else {
        std::fwrite(reply.data(), 1, reply.size(), console.out);
    }
    // One message at a time: each reply shows as it comes.
    if (options.repeat == 1 && options.connections == 1)
        std::fflush(console.out);
    if (std::ferror(console.out)) {
        const int error = errno;
        outputLock.unlock();
        fail("cannot write the replies to standard output: " + socketapi::errorText(error));
    }
}

void Run::fail(const std::string& what)
{
    if (troubled.exchange(true))
        return;
    say("obrantis-send: " + what + "; " + doneSoFar());
    stop.wake();
}

void Run::updateProgress(Clock::time_point now)
{
    if (!console.errIsTerminal || now - started < ProgressAfter || now < progressAt)
        return;
    progressAt = now + ProgressEvery;
    const double seconds = std::chrono::duration<double>(now - started).count();
    const std::int64_t replied = replies.load();
    std::string line =
        "\r" + std::to_string(replied) + "/" + std::to_string(planned) + " replies, ";
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f/s", seconds > 0 ? double(replied) / seconds : 0.0);
    line += rate;
    if (refused.load() > 0)
        line += ", " + std::to_string(refused.load()) + " not accepted";
    const std::lock_guard lock(output);
    std::fputs((line + "\033[K").c_str(), console.err);
    std::fflush(console.err);
    progressShown = true;
}

bool Run::lookUp()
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

    socketapi::Watch watch{interrupt, true};
    const auto deadline = Clock::now() + timeout;
    while (ready.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (Clock::now() >= deadline) {
            fail("looking up " + options.host + " timed out after " + timeoutText());
            return false;
        }
        socketapi::waitForEvents(std::span(&watch, 1), 20);
        if (watch.readable) {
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

int Run::run()
{
    started = Clock::now();
    // The interrupt is ours from the start: Ctrl+C ends the run with a
    // summary instead of ending the process.
    interrupt = socketapi::interruptHandle();
    RunReport report;
    if (lookUp()) {
        // Round r goes to connection r % count, connection i to worker
        // i % workers.
        const int count = int(std::min<std::int64_t>(options.connections, options.repeat));
        const int workerCount = std::min(count, MaxWorkers);
        std::vector<std::unique_ptr<Worker>> workers;
        for (int w = 0; w < workerCount; ++w)
            workers.push_back(std::make_unique<Worker>(*this));
        for (int i = 0; i < count; ++i)
            workers[std::size_t(i % workerCount)]->add(i + 1,
                                                       (options.repeat - i + count - 1) / count);

        std::atomic<int> running{workerCount};
        socketapi::Waker finished;
        std::vector<std::thread> threads;
        for (auto& worker : workers)
            threads.emplace_back([&, w = worker.get()] {
                w->loop();
                if (--running == 0)
                    finished.wake();
            });
        // Meanwhile: the progress line, and the interrupt.
        socketapi::Watch watches[2] = {{finished.handle(), true}, {interrupt, true}};
        while (running > 0) {
            const int waitMs = console.errIsTerminal
                                   ? millisUntil(std::max(progressAt, started + ProgressAfter))
                                   : -1;
            socketapi::waitForEvents(watches, waitMs);
            if (watches[1].readable && !interrupted.exchange(true))
                stop.wake();
            updateProgress(Clock::now());
        }
        for (std::thread& thread : threads)
            thread.join();
        for (const auto& worker : workers)
            report.merge(worker->report());
    }

    const auto elapsed = Clock::now() - started;
    if (interrupted)
        say("obrantis-send: interrupted; " + doneSoFar());
    {
        const std::lock_guard lock(output);
        if (progressShown)
            std::fputs("\r\033[K", console.err);
        std::fputs(report.summary(elapsed).c_str(), console.err);
        std::fflush(console.out);
        std::fflush(console.err);
    }
    if (interrupted)
        return Interrupted;
    if (failed())
        return Trouble;
    return report.refusals() > 0 ? NotAccepted : AllAccepted;
}

void Worker::add(int number, std::int64_t rounds)
{
    Connection& c = connections.emplace_back();
    c.number = number;
    c.roundsLeft = rounds;
}

void Worker::fail(const Connection& c, const std::string& what)
{
    run.fail("message " + std::to_string(c.messageNumber) + ": " + what);
}

void Worker::beginConnect(Connection& c)
{
    int lastError = 0;
    while (c.candidate < run.endpoints.size()) {
        const socketapi::Endpoint& endpoint = run.endpoints[c.candidate];
        const Result opened = socketapi::openTcp(endpoint.family);
        if (!opened.done())
            return run.fail("cannot connect to " + run.peer() + ": "
                            + socketapi::errorText(opened.error));
        c.attempt = socketapi::Socket(socketapi::Handle(opened.value));
        const Result started = socketapi::startConnect(c.attempt.handle(), endpoint);
        if (started.done()) {
            c.phase = Phase::Connecting;
            return;
        }
        lastError = started.error;
        c.attempt.reset();
        ++c.candidate;
    }
    run.fail("cannot connect to " + run.peer() + ": " + socketapi::errorText(lastError));
}

void Worker::connectReady(Connection& c)
{
    const Result outcome = socketapi::connectOutcome(c.attempt.handle());
    if (!outcome.done()) {
        c.attempt.reset();
        // The next address the name has, if any.
        if (++c.candidate < run.endpoints.size())
            return beginConnect(c);
        return run.fail("cannot connect to " + run.peer() + ": "
                        + socketapi::errorText(outcome.error));
    }
    c.stream = run.streams.make(std::move(c.attempt));
    c.phase = Phase::Opening;
    continueOpening(c);
}

void Worker::continueOpening(Connection& c)
{
    const Result opened = c.stream->open();
    if (opened.kind == Result::WouldBlock)
        return;
    if (!opened.done())
        return run.fail("cannot connect to " + run.peer() + ": " + c.stream->failureText(opened));
    startExchange(c);
}

void Worker::startExchange(Connection& c)
{
    if (c.roundsLeft == 0)
        return finish(c);
    c.messageNumber = ++run.numbered;
    if (c.peerClosed)
        return fail(c, "connection closed by " + run.peer());
    done.noteSent();
    c.phase = Phase::Sending;
    c.offset = 0;
    c.rawReply.clear();
    c.sentAt = Clock::now();
    c.deadline = c.sentAt + run.timeout;
    continueSending(c);
}

void Worker::continueSending(Connection& c)
{
    const std::string& message = run.messages[c.next];
    while (c.offset < message.size()) {
        const Result sent = c.stream->write(message.data() + c.offset, message.size() - c.offset);
        if (sent.kind == Result::WouldBlock)
            return;
        if (!sent.done())
            return fail(c, "sending to " + run.peer() + " failed: " + c.stream->failureText(sent));
        c.offset += std::size_t(sent.value);
    }
    c.phase = Phase::Waiting;
    // A reply may have come while the message was still going out.
    if (!options.raw)
        takeFrames(c);
}

void Worker::readReady(Connection& c)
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
            if (c.phase == Phase::Waiting)
                takeFrames(c);
        }
        return;
    }
    if (got.closedInOrder()) {
        c.peerClosed = true;
        // Without frames, the end of the stream also ends a reply.
        if (options.raw && c.phase == Phase::Waiting && !c.rawReply.empty())
            return complete(c, std::exchange(c.rawReply, {}));
        return fail(c, "connection closed by " + run.peer() + " before the reply");
    }
    fail(c, "receiving from " + run.peer() + " failed: " + c.stream->failureText(got));
}

void Worker::takeFrames(Connection& c)
{
    std::string stray;
    const std::optional<std::string> reply = c.frames.nextFrame(stray);
    if (!stray.empty())
        run.say("obrantis-send: message " + std::to_string(c.messageNumber) + ": "
                + std::to_string(stray.size()) + " bytes outside a frame skipped: " + marks(stray));
    if (reply)
        complete(c, *reply);
}

void Worker::complete(Connection& c, const std::string& reply)
{
    const auto roundTrip = Clock::now() - c.sentAt;
    const std::optional<std::string> code = acknowledgementCode(reply);
    done.noteReply(code, roundTrip);
    run.replies.fetch_add(1, std::memory_order_relaxed);
    if (!code || !isAcceptance(*code))
        run.refused.fetch_add(1, std::memory_order_relaxed);
    if (!options.quiet) {
        std::string line = "message " + std::to_string(c.messageNumber);
        if (options.connections > 1)
            line += " (connection " + std::to_string(c.number) + ")";
        run.say(line + ": " + RunReport::codeName(code) + " in " + durationText(roundTrip));
    }
    run.show(reply);

    // Nothing else was asked for: what follows the reply is not an answer.
    if (!options.raw && !c.frames.pending().empty()) {
        run.say("obrantis-send: message " + std::to_string(c.messageNumber) + ": "
                + std::to_string(c.frames.pending().size())
                + " bytes after the reply skipped: " + marks(c.frames.pending()));
        c.frames.clear();
    }
    if (++c.next == run.messages.size()) {
        c.next = 0;
        --c.roundsLeft;
    }
    startExchange(c);
}

void Worker::checkTime(Connection& c, Clock::time_point now)
{
    if (c.phase == Phase::Waiting && options.raw && !c.rawReply.empty()
        && now - c.lastByte >= std::chrono::milliseconds(options.idleMs))
        return complete(c, std::exchange(c.rawReply, {}));
    if (c.phase == Phase::Done || now < c.deadline)
        return;
    switch (c.phase) {
    case Phase::Connecting:
        return run.fail("cannot connect to " + run.peer() + ": timed out after "
                        + run.timeoutText());
    case Phase::Opening:
        return run.fail("cannot connect to " + run.peer() + ": the TLS handshake did not finish "
                        + "within " + run.timeoutText());
    case Phase::Sending:
        return fail(c, run.peer() + " did not take the message within " + run.timeoutText());
    case Phase::Waiting:
        return fail(c, "no reply from " + run.peer() + " within " + run.timeoutText());
    case Phase::Done:
        return;
    }
}

void Worker::finish(Connection& c)
{
    c.phase = Phase::Done;
    c.stream.reset();
    c.attempt.reset();
}

void Worker::loop()
{
    for (Connection& c : connections) {
        c.deadline = Clock::now() + run.timeout;
        if (!run.failed())
            beginConnect(c);
    }

    std::vector<socketapi::Watch> watches;
    std::vector<Connection*> watched;
    while (!run.failed() && !run.interrupted) {
        watches.clear();
        watched.clear();
        Clock::time_point wake = Clock::time_point::max();
        for (Connection& c : connections) {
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
                continue;
            }
            watches.push_back(watch);
            watched.push_back(&c);
            wake = std::min(wake, c.deadline);
            if (options.raw && c.phase == Phase::Waiting && !c.rawReply.empty())
                wake = std::min(wake, c.lastByte + std::chrono::milliseconds(options.idleMs));
        }
        if (watched.empty())
            break;
        watches.push_back({run.stop.handle(), true, false});
        watches.push_back({run.interrupt, true, false});

        const Result waited = socketapi::waitForEvents(watches, millisUntil(wake));
        if (!waited.done()) {
            run.fail("waiting for the network failed: " + socketapi::errorText(waited.error));
            break;
        }
        if (watches.back().readable) {
            if (!run.interrupted.exchange(true))
                run.stop.wake();
            break;
        }
        if (watches[watches.size() - 2].readable)
            break;
        for (std::size_t i = 0; i < watched.size() && !run.failed(); ++i) {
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
                if (w.writable && !run.failed() && c.phase == Phase::Sending)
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
            if (!run.failed())
                checkTime(c, now);
    }
    for (Connection& c : connections)
        finish(c);
}

} // namespace

int runSender(const SendOptions& options, const std::vector<std::string>& messages,
              const Console& console, const StreamFactory& streams)
{
    return Run(options, messages, console, streams).run();
}
