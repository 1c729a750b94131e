#include "run.h"

#include "connection.h"
#include "console.h"
#include "eventloop.h"
#include "report.h"
#include "tally.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A progress line appears once a run has lasted this long, and changes at
// most this often.
constexpr auto ProgressAfter = std::chrono::seconds(1);
constexpr auto ProgressEvery = std::chrono::milliseconds(100);
// The connections are shared among as many threads as the machine has
// processors, up to this many; each thread drives its share through one
// event loop. More threads than processors only take turns with each other
// and with a listener on the same machine: against a listener that is one
// thread, a thread per connection loses a third of the rate on two cores.
constexpr int MaxWorkers = 64;

int processorCount()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// A share of the connections, run by one thread in one event loop. It
// stops when they are all done, or when the run's stop handle is woken.
class Worker : public Pollable {
public:
    Worker(RunShared& run, Tally& tally)
        : run(run)
        , tally(tally)
    {
    }

    // The connection with this number (from 1 of count) sends this many
    // rounds.
    void add(int number, int count, std::int64_t rounds)
    {
        connections.push_back(
            std::make_unique<Connection>(run, tally, number, count, rounds, running));
        ++running;
    }

    // Each connection's number and its count of replies.
    void countReplies(std::vector<std::pair<int, std::int64_t>>& counts) const
    {
        for (const auto& connection : connections)
            counts.emplace_back(connection->numberOf(), connection->replied());
    }

    void work()
    {
        if (!loop.status().done())
            return run.fail(RunShared::Trouble::Connect,
                            "cannot wait for the network: " + sys::errorText(loop.status().error));
        if (const sys::Result added = loop.add(*this); !added.done())
            return run.fail(RunShared::Trouble::Connect,
                            "cannot wait for the network: " + sys::errorText(added.error));
        for (const auto& connection : connections) {
            connection->start();
            if (const sys::Result added = loop.add(*connection); !added.done())
                connection->unwatchable(added);
        }
        while (running > 0 && !stopping && !run.failed()) {
            const sys::Result waited = loop.runOnce(sys::NoDeadline);
            if (!waited.done())
                return run.fail(RunShared::Trouble::Receive,
                                "waiting for the network failed: " + sys::errorText(waited.error));
        }
    }

    // The run's stop handle.
    Interest interest() const override { return {run.stop.handle(), true, false}; }
    sys::Deadline dueAt() const override { return sys::NoDeadline; }
    void ready(bool, bool) override { stopping = true; }
    void overdue(sys::Clock::time_point) override {}
    void unwatchable(const sys::Result& failure) override
    {
        stopping = true;
        run.fail(RunShared::Trouble::Connect,
                 "cannot wait for the network: " + sys::errorText(failure.error));
    }

private:
    RunShared& run;
    Tally& tally;
    EventLoop loop;
    std::vector<std::unique_ptr<Connection>> connections;
    int running = 0;
    bool stopping = false;
};

// Waits on the handles until one is readable or the deadline comes: which
// one, or -1 at the deadline.
int waitForOne(std::initializer_list<sys::Handle> handles, sys::Deadline deadline)
{
    std::vector<sys::Watch> watches;
    for (const sys::Handle handle : handles)
        watches.push_back({handle, true, false});
    if (!sys::waitForEvents(watches, deadline).done())
        return -1;
    for (std::size_t i = 0; i < watches.size(); ++i)
        if (watches[i].readable)
            return int(i);
    return -1;
}

class Run {
public:
    Run(const SendOptions& options, const std::vector<Outgoing>& messages, Console& console,
        const StreamFactory& streams, const Resolver& resolver, const std::string& version)
        : shared(options, messages, console, streams)
        , options(options)
        , console(console)
        , resolver(resolver)
        , version(version)
    {
    }

    int run();

private:
    bool lookUp();
    void runWorkers();
    void showProgress(Clock::time_point now);
    void writeReport(RunFacts& facts, const Tally& all);

    RunShared shared;
    const SendOptions& options;
    Console& console;
    const Resolver& resolver;
    const std::string& version;
    std::vector<std::pair<int, std::int64_t>> perConnection;
    sys::Handle interrupt = sys::InvalidHandle;
    bool interrupted = false;
    Clock::time_point started;
    Clock::time_point progressAt;
};

bool Run::lookUp()
{
    if (const auto numeric = sys::numericEndpoint(options.host, options.port)) {
        shared.endpoints = {*numeric};
        return true;
    }
    // The resolver waits as long as it likes: it runs aside, wakes this
    // thread when it has an answer, and is left behind when the time-out
    // comes or the user interrupts.
    struct Outcome {
        std::mutex lock;
        sys::Result result;
        std::vector<sys::Endpoint> found;
        sys::Waker done;
    };
    const auto outcome = std::make_shared<Outcome>();
    if (!outcome->done.status().done()) {
        shared.fail(RunShared::Trouble::Lookup, "cannot look up " + options.host + ": "
                                                    + sys::errorText(outcome->done.status().error));
        return false;
    }
    std::thread([outcome, resolver = resolver, host = options.host, port = options.port] {
        std::vector<sys::Endpoint> found;
        const sys::Result result = resolver(host, port, found);
        const std::lock_guard guard(outcome->lock);
        outcome->result = result;
        outcome->found = std::move(found);
        outcome->done.wake();
    }).detach();

    switch (waitForOne({outcome->done.handle(), interrupt}, Clock::now() + shared.timeout)) {
    case 0:
        break;
    case 1:
        interrupted = true;
        return false;
    default:
        shared.fail(RunShared::Trouble::Timeout,
                    "looking up " + options.host + " timed out after " + shared.timeoutText());
        return false;
    }
    const std::lock_guard guard(outcome->lock);
    if (!outcome->result.done()) {
        shared.fail(RunShared::Trouble::Lookup, "cannot look up " + options.host + ": "
                                                    + sys::lookupErrorText(outcome->result.error));
        return false;
    }
    shared.endpoints = std::move(outcome->found);
    return true;
}

void Run::runWorkers()
{
    // Round r goes to connection r % count, connection i to worker
    // i % workers.
    const int count = int(std::min<std::int64_t>(options.connections, options.repeat));
    const int workerCount = std::min(
        count, options.threads > 0 ? options.threads : std::min(processorCount(), MaxWorkers));
    std::vector<std::unique_ptr<Worker>> workers;
    for (int w = 0; w < workerCount; ++w)
        workers.push_back(std::make_unique<Worker>(shared, shared.tallies.emplace_back()));
    for (int i = 0; i < count; ++i)
        workers[std::size_t(i % workerCount)]->add(i + 1, count,
                                                   (options.repeat - i + count - 1) / count);
    shared.scheduleStart = Clock::now();
    if (options.durationSeconds > 0)
        shared.endAt = shared.scheduleStart
                       + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options.durationSeconds));

    std::atomic<int> working{workerCount};
    sys::Waker finished;
    if (!finished.status().done())
        return shared.fail(RunShared::Trouble::Connect,
                           "cannot start the connections: "
                               + sys::errorText(finished.status().error));
    std::vector<std::thread> threads;
    for (const auto& worker : workers)
        threads.emplace_back([&, w = worker.get()] {
            w->work();
            if (--working == 0)
                finished.wake();
        });
    // Meanwhile: the progress line, and the interrupt.
    while (working > 0) {
        const sys::Deadline wake = console.errIsTerminal()
                                       ? std::max(progressAt, started + ProgressAfter)
                                       : sys::NoDeadline;
        // Once interrupted, only the workers' end is waited for.
        const sys::Handle watched = interrupted ? sys::InvalidHandle : interrupt;
        if (waitForOne({finished.handle(), watched}, wake) == 1) {
            interrupted = true;
            shared.stop.wake();
        }
        showProgress(Clock::now());
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& worker : workers)
        worker->countReplies(perConnection);
    std::sort(perConnection.begin(), perConnection.end());
}

void Run::showProgress(Clock::time_point now)
{
    if (!console.errIsTerminal() || now - started < ProgressAfter || now < progressAt)
        return;
    progressAt = now + ProgressEvery;
    const double seconds = std::chrono::duration<double>(now - started).count();
    const std::int64_t replied = shared.repliesSoFar();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f/s", seconds > 0 ? double(replied) / seconds : 0.0);
    std::string line = std::to_string(replied)
                       + (shared.planned < 0 ? "" : "/" + std::to_string(shared.planned))
                       + " replies, " + rate;
    if (const std::int64_t refused = shared.refusalsSoFar(); refused > 0)
        line += ", " + std::to_string(refused) + " not accepted";
    console.progress(line);
}

int Run::run()
{
    const auto wallStart = std::chrono::system_clock::now();
    started = Clock::now();
    // The interrupt is ours from the start: Ctrl+C ends the run with a
    // summary instead of ending the process.
    const sys::Result stopSignals = sys::stopSignalHandle();
    if (!stopSignals.done())
        shared.fail(RunShared::Trouble::Connect,
                    "cannot watch for Ctrl+C: " + sys::errorText(stopSignals.error));
    else if (!shared.stop.status().done())
        shared.fail(RunShared::Trouble::Connect,
                    "cannot start the connections: " + sys::errorText(shared.stop.status().error));
    else if (interrupt = sys::Handle(stopSignals.value); lookUp())
        runWorkers();

    const auto elapsed = Clock::now() - started;
    if (interrupted)
        console.complain("interrupted; " + shared.doneSoFar());
    Tally all;
    for (const Tally& tally : shared.tallies)
        all.merge(tally);
    console.write(all.summary(elapsed, options.rate, shared.scheduleStart));

    int status = Success;
    if (interrupted)
        status = Interrupted;
    else if (shared.failed())
        status = Trouble;
    else if (all.refusals() > 0 || all.mismatches() > 0)
        status = NotAccepted;
    if (!options.reportFile.empty()) {
        RunFacts facts;
        facts.started = wallStart;
        facts.ended = std::chrono::system_clock::now();
        facts.elapsed = elapsed;
        facts.exitStatus = status;
        facts.interrupted = interrupted;
        writeReport(facts, all);
    }
    console.flush();
    return status;
}

void Run::writeReport(RunFacts& facts, const Tally& all)
{
    static const char* troubles[] = {"",        "lookup", "connect", "handshake", "send",
                                     "receive", "closed", "timeout", "output"};
    facts.options = &options;
    facts.version = version;
    facts.trouble = troubles[int(shared.trouble())];
    facts.connections = perConnection;
    facts.rateReached = all.rateFrom(shared.scheduleStart);
    const std::string json = reportJson(facts, all);
    std::string problem;
    if (options.reportFile == "-") {
        if (!console.show(json, Show::Raw, problem))
            console.complain("cannot write the report to standard output: " + problem);
        return;
    }
    // The system's reason is taken from the call that failed: opening,
    // writing, or the close that writes what was buffered.
    std::FILE* file = std::fopen(options.reportFile.c_str(), "wb");
    int error = file ? 0 : errno;
    if (file && std::fwrite(json.data(), 1, json.size(), file) != json.size())
        error = errno != 0 ? errno : EIO;
    if (file && std::fclose(file) != 0 && error == 0)
        error = errno;
    if (error != 0)
        console.complain("cannot write the report to " + options.reportFile + ": "
                         + sys::errorText(error));
}

} // namespace

int runSender(const SendOptions& options, const std::vector<Outgoing>& messages, Console& console,
              const StreamFactory& streams, const Resolver& resolver, const std::string& version)
{
    return Run(options, messages, console, streams, resolver, version).run();
}
