#include "run.h"

#include "besidefile.h"
#include "conclusion.h"
#include "connection.h"
#include "console.h"
#include "eventloop.h"
#include "inputfiles.h"
#include "numbertext.h"
#include "report.h"
#include "sharing.h"
#include "tally.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

// A progress line appears once a run has lasted this long, and changes at
// most this often.
constexpr auto ProgressAfter = std::chrono::seconds(1);
constexpr auto ProgressEvery = std::chrono::milliseconds(100);
// The connections are shared among threads, each driving its share through
// one event loop (sharing.h says how many): never more than this many.
constexpr int MaxWorkers = 64;
// The most threads the sharing tries, for each processor.
constexpr int ThreadsAProcessor = 4;
// How long the sharing of threads measures before each step.
constexpr auto SharingWindow = std::chrono::milliseconds(50);
// How long a worker asks for events before it sleeps, when they came soon
// the last time.
constexpr auto SpinBeforeSleeping = std::chrono::microseconds(50);

int processorCount()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// A share of the connections, run by one thread in one event loop. It
// stops when every connection of the run is done, or when the run's stop
// handle is woken. Connections come and go between workers through their
// mailboxes, between two calls of their loops, as the sharing of threads
// changes.
class Worker : public Pollable {
public:
    Worker(SendState& state, Tally& tally)
        : state(state)
        , tally(tally)
        , mailbox(*this)
    {
        // A reply on loopback comes within microseconds: asked for, not
        // slept for (eventloop.h).
        loop.spinBeforeSleeping(SpinBeforeSleeping);
    }

    // Before the thread starts: a connection of its first share.
    void take(Connection& connection) { mine.push_back(&connection); }

    // From the monitor's thread: deal the connections still at work among
    // this worker and others, or (keepNone) among the others alone.
    void deal(std::vector<Worker*> others, bool keepNone)
    {
        {
            const std::lock_guard guard(lock);
            request = {std::move(others), keepNone};
        }
        mail.wake();
    }
    // From another worker's thread: connections to drive from now on.
    void receive(std::vector<Connection*> given)
    {
        {
            const std::lock_guard guard(lock);
            inbox.insert(inbox.end(), given.begin(), given.end());
        }
        mail.wake();
    }

    sys::Result status() const { return mail.status(); }

    void work()
    {
        for (const sys::Result made : {loop.status(), mail.status()})
            if (!made.done())
                return state.fail(SendState::Trouble::System,
                                "cannot wait for the network: " + sys::errorText(made.error));
        for (Pollable* watched : std::initializer_list<Pollable*>{this, &mailbox})
            if (const sys::Result added = loop.add(*watched); !added.done())
                return state.fail(SendState::Trouble::System,
                                "cannot wait for the network: " + sys::errorText(added.error));
        for (Connection* connection : mine) {
            connection->start();
            watch(*connection);
        }
        while (state.unfinished > 0 && !stopping && !state.failed()) {
            const sys::Result waited = loop.runOnce(sys::NoDeadline);
            if (!waited.done())
                return state.fail(SendState::Trouble::System,
                                "waiting for the network failed: " + sys::errorText(waited.error));
        }
    }

    // The run's stop handle.
    Interest interest() const override { return {state.stop.handle(), true, false}; }
    sys::Deadline dueAt() const override { return sys::NoDeadline; }
    void ready(bool, bool) override { stopping = true; }
    void overdue(sys::Clock::time_point) override {}
    void unwatchable(const sys::Result& failure) override
    {
        stopping = true;
        state.fail(SendState::Trouble::System,
                 "cannot wait for the network: " + sys::errorText(failure.error));
    }

private:
    // The worker's own wake-up: connections given to it, or a request to
    // give some away.
    class Mailbox : public Pollable {
    public:
        explicit Mailbox(Worker& worker)
            : worker(worker)
        {
        }
        Interest interest() const override { return {worker.mail.handle(), true, false}; }
        sys::Deadline dueAt() const override { return sys::NoDeadline; }
        void ready(bool, bool) override { worker.collectMail(); }
        void overdue(sys::Clock::time_point) override {}
        void unwatchable(const sys::Result& failure) override { worker.unwatchable(failure); }

    private:
        Worker& worker;
    };

    struct Request {
        std::vector<Worker*> others; // empty: nothing asked
        bool keepNone = false;
    };

    void watch(Connection& connection)
    {
        if (const sys::Result added = loop.add(connection); !added.done())
            connection.unwatchable(added);
    }

    void collectMail()
    {
        mail.settle();
        std::vector<Connection*> given;
        Request asked;
        {
            const std::lock_guard guard(lock);
            given.swap(inbox);
            std::swap(asked, request);
        }
        for (Connection* connection : given) {
            connection->moveTo(tally);
            mine.push_back(connection);
            watch(*connection);
        }
        if (asked.others.empty())
            return;
        // Those still at work are dealt in turn: to this worker first
        // (unless it keeps none), then to each of the others.
        const std::size_t hands = asked.others.size() + (asked.keepNone ? 0 : 1);
        std::vector<std::vector<Connection*>> dealt(asked.others.size());
        std::vector<Connection*> staying;
        std::size_t turn = 0;
        for (Connection* connection : mine) {
            if (connection->done()) {
                staying.push_back(connection);
                continue;
            }
            const std::size_t hand = turn++ % hands;
            if (!asked.keepNone && hand == 0) {
                staying.push_back(connection);
                continue;
            }
            loop.remove(*connection);
            dealt[hand - (asked.keepNone ? 0 : 1)].push_back(connection);
        }
        mine.swap(staying);
        for (std::size_t other = 0; other < dealt.size(); ++other)
            if (!dealt[other].empty())
                asked.others[other]->receive(std::move(dealt[other]));
    }

    SendState& state;
    Tally& tally;
    EventLoop loop;
    std::vector<Connection*> mine;
    sys::Waker mail;
    Mailbox mailbox;
    std::mutex lock;
    std::vector<Connection*> inbox;
    Request request;
    bool stopping = false;
};

// What a wait on a few handles gave: the one that became readable, the
// deadline, or a failure of the wait itself (the error in failure).
struct Woken {
    enum Kind { Ready, Deadline, Failed };
    Kind kind = Deadline;
    std::size_t which = 0;
    int failure = 0;
};

// Waits on the handles until one is readable or the deadline comes.
Woken waitForOne(std::initializer_list<sys::Handle> handles, sys::Deadline deadline)
{
    std::vector<sys::Watch> watches;
    for (const sys::Handle handle : handles)
        watches.push_back({handle, true, false});
    if (const sys::Result waited = sys::waitForEvents(watches, deadline); !waited.done())
        return {Woken::Failed, 0, waited.error};
    for (std::size_t i = 0; i < watches.size(); ++i)
        if (watches[i].readable)
            return {Woken::Ready, i, 0};
    return {};
}

class SendRun {
public:
    SendRun(const SendOptions& options, const std::vector<Outgoing>& messages, Console& console,
        const StreamFactory& streams, const Resolver& resolver, const std::string& version)
        : state(options, messages, console, streams)
        , options(options)
        , console(console)
        , resolver(resolver)
        , version(version)
    {
    }

    int run();

private:
    // A window of the sharing of threads: when it began, the replies by
    // then, and each thread's processor time by then.
    struct Window {
        Clock::time_point began;
        std::int64_t replied = 0;
        std::vector<std::int64_t> used;
    };

    bool lookUp();
    void runWorkers();
    bool makeWorkers(int count, int most, bool fixed);
    void watchWorkers(ThreadSharing& sharing);
    void startWorker();
    void share(ThreadSharing& sharing, Window& window, Clock::time_point now);
    void showProgress(Clock::time_point now);
    bool prepare();
    bool openFolders();
    int conclude(std::chrono::system_clock::time_point wallStart);
    bool writeReport(RunFacts& facts, const Tally& all);
    void takeStopSignals();
    std::string stopSignalName() const;

    SendState state;
    const SendOptions& options;
    Console& console;
    const Resolver& resolver;
    const std::string& version;
    std::vector<RunFacts::Connection> perConnection;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::thread> threads;
    std::atomic<int> working{0};
    sys::Waker finished;
    sys::Handle interrupt = sys::InvalidHandle;
    // The first stop signal, once one came.
    int stopSignal = 0;
    ReplacedFile reportFile;
    Clock::time_point started;
    Clock::time_point progressAt;
};

bool SendRun::lookUp()
{
    if (const auto numeric = sys::numericEndpoint(options.host, options.port)) {
        state.endpoints = {*numeric};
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
        state.fail(SendState::Trouble::Lookup, "cannot look up " + options.host + ": "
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

    const Woken woken = waitForOne({outcome->done.handle(), interrupt}, Clock::now() + state.timeout);
    if (woken.kind == Woken::Failed) {
        state.fail(SendState::Trouble::System,
                   "cannot wait for the look-up of " + options.host + ": "
                       + sys::errorText(woken.failure));
        return false;
    }
    if (woken.kind == Woken::Deadline) {
        state.fail(SendState::Trouble::Timeout,
                   "looking up " + options.host + " timed out after " + state.timeoutText());
        return false;
    }
    if (woken.which == 1) {
        takeStopSignals();
        return false;
    }
    const std::lock_guard guard(outcome->lock);
    if (!outcome->result.done()) {
        state.fail(SendState::Trouble::Lookup, "cannot look up " + options.host + ": "
                                                    + sys::lookupErrorText(outcome->result.error));
        return false;
    }
    state.endpoints = std::move(outcome->found);
    return true;
}

void SendRun::runWorkers()
{
    // Round r goes to connection r % count. With --threads, connection i
    // goes to worker i % threads from the start; otherwise all begin on one
    // worker, and the sharing adds workers as the run shows it pays.
    const int count = int(std::min<std::int64_t>(options.connections, options.repeat));
    const bool fixed = options.threads > 0;
    const int most =
        std::min(count, fixed ? options.threads
                              : std::min(processorCount() * ThreadsAProcessor, MaxWorkers));
    if (!makeWorkers(count, most, fixed))
        return;
    state.unfinished = count;
    state.scheduleStart = Clock::now();
    if (options.durationSeconds > 0)
        state.endAt = state.scheduleStart
                      + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(options.durationSeconds));
    for (int w = 0; w < (fixed ? most : 1); ++w)
        startWorker();
    ThreadSharing sharing(fixed ? 1 : most);
    watchWorkers(sharing);
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& connection : connections)
        perConnection.push_back(
            {connection->numberOf(), connection->messagesSent(), connection->replied()});
}

// The workers, their books and their first shares of the connections;
// false, the run failed, when one cannot be started.
bool SendRun::makeWorkers(int count, int most, bool fixed)
{
    // Every worker's books are there before any thread starts: the progress
    // line and the first trouble read them all.
    for (int w = 0; w < most; ++w)
        workers.push_back(std::make_unique<Worker>(state, state.tallies.emplace_back()));
    std::vector<sys::Result> made{finished.status()};
    for (const auto& worker : workers)
        made.push_back(worker->status());
    for (const sys::Result& one : made)
        if (!one.done()) {
            state.fail(SendState::Trouble::System,
                       "cannot start the connections: " + sys::errorText(one.error));
            return false;
        }
    for (int i = 0; i < count; ++i) {
        connections.push_back(std::make_unique<Connection>(
            state, state.tallies[0], i + 1, count, (options.repeat - i + count - 1) / count));
        const int owner = fixed ? i % most : 0;
        connections.back()->moveTo(state.tallies[std::size_t(owner)]);
        workers[std::size_t(owner)]->take(*connections.back());
    }
    return true;
}

// While the workers work: the sharing of threads, the progress line, and
// the interrupt.
void SendRun::watchWorkers(ThreadSharing& sharing)
{
    Window window{Clock::now(), 0, {}};
    while (working > 0) {
        sys::Deadline wake = sharing.settled() ? sys::NoDeadline : window.began + SharingWindow;
        if (console.errIsTerminal())
            wake = std::min(wake, std::max(progressAt, started + ProgressAfter));
        // A first signal stops the run; a second ends it at once.
        const Woken woken = waitForOne({finished.handle(), interrupt}, wake);
        if (woken.kind == Woken::Ready && woken.which == 1)
            takeStopSignals();
        if (woken.kind == Woken::Failed) {
            // The workers still end: the failure stops them, and their
            // end is waited for as it is heard of no more.
            state.fail(SendState::Trouble::System,
                       "cannot wait for the run: " + sys::errorText(woken.failure));
            return;
        }
        const auto now = Clock::now();
        if (!sharing.settled() && now >= window.began + SharingWindow)
            share(sharing, window, now);
        showProgress(now);
    }
}

void SendRun::startWorker()
{
    Worker* worker = workers[threads.size()].get();
    ++working;
    threads.emplace_back([this, worker] {
        worker->work();
        if (--working == 0)
            finished.wake();
    });
}

// One window's end: its rate and the busiest thread's share of a
// processor, and the step the sharing takes for the next.
void SendRun::share(ThreadSharing& sharing, Window& window, Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - window.began).count();
    const std::int64_t replied = state.repliesSoFar();
    std::vector<std::int64_t> used;
    double busiest = 0;
    std::size_t donor = 0;
    // Every thread's time over the window; one begun in it, from its start.
    double allTime = 0;
    for (std::size_t w = 0; w < threads.size(); ++w) {
        const sys::Result time = sys::threadProcessorTime(threads[w].native_handle());
        used.push_back(time.done() ? time.value : 0);
        const std::int64_t spent = used[w] - (w < window.used.size() ? window.used[w] : 0);
        allTime += double(spent) / 1e9;
        const double share = w < window.used.size() && seconds > 0 ? double(spent) / 1e9 / seconds : 0;
        if (share > busiest) {
            busiest = share;
            donor = w;
        }
    }
    const double rate = seconds > 0 ? double(replied - window.replied) / seconds : 0;
    const double timePerReply =
        replied > window.replied ? allTime / double(replied - window.replied) : 0;
    // The first window holds the connecting: it is measured, not judged.
    const bool judged = !window.used.empty();
    window = {now, replied, used};
    if (!judged)
        return;
    switch (sharing.next(rate, busiest, timePerReply)) {
    case ThreadSharing::Step::Add: {
        // The one worker there is deals its connections among the new.
        std::vector<Worker*> added;
        while (int(threads.size()) < sharing.threads()) {
            startWorker();
            added.push_back(workers[threads.size() - 1].get());
        }
        workers[donor]->deal(std::move(added), false);
        break;
    }
    case ThreadSharing::Step::Remove:
        // Back to the first worker, from every other.
        for (std::size_t w = 1; w < threads.size(); ++w)
            workers[w]->deal({workers[0].get()}, true);
        break;
    case ThreadSharing::Step::Keep:
        break;
    }
    if (options.verbose)
        console.say("threads: " + std::to_string(sharing.threads()) + " ("
                    + formatNumber("%.0f", rate) + " replies/s, busiest thread "
                    + formatNumber("%.0f", busiest * 100) + "% of a processor)");
}

void SendRun::showProgress(Clock::time_point now)
{
    if (!console.errIsTerminal() || now - started < ProgressAfter || now < progressAt)
        return;
    progressAt = now + ProgressEvery;
    const double seconds = std::chrono::duration<double>(now - started).count();
    const std::int64_t replied = state.repliesSoFar();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f/s", seconds > 0 ? double(replied) / seconds : 0.0);
    std::string line = std::to_string(replied)
                       + (state.planned < 0 ? "" : "/" + std::to_string(state.planned))
                       + " replies, " + rate;
    if (const std::int64_t refused = state.refusalsSoFar(); refused > 0)
        line += ", " + std::to_string(refused) + " not accepted";
    console.progress(line);
}

int SendRun::run()
{
    const auto wallStart = std::chrono::system_clock::now();
    started = Clock::now();
    if (!prepare())
        return Trouble;
    // The stop signals are ours from the start: Ctrl+C or SIGTERM ends the
    // run with a summary and the report instead of ending the process.
    const sys::Result stopSignals = sys::stopSignalHandle(true);
    if (!stopSignals.done())
        state.fail(SendState::Trouble::System,
                   "cannot watch for Ctrl+C: " + sys::errorText(stopSignals.error));
    else if (!state.stop.status().done())
        state.fail(SendState::Trouble::System,
                   "cannot start the connections: " + sys::errorText(state.stop.status().error));
    else if (interrupt = sys::Handle(stopSignals.value); lookUp())
        runWorkers();
    return conclude(wallStart);
}

// What must stand before the first message goes, or the run does not
// start: the report's file, the earlier run's replies listed, the folders
// that keep what is sent and what comes back.
bool SendRun::prepare()
{
    std::string problem;
    if (!options.reportFile.empty() && options.reportFile != "-"
        && !reportFile.open(options.reportFile, problem)) {
        console.complain("cannot write the report to " + options.reportFile + ": " + problem);
        return false;
    }
    if (!options.compareFolder.empty()
        && (!isFolder(options.compareFolder)
            || !expandInputs(options.compareFolder, state.earlierReplies, problem))) {
        console.complain("--compare " + options.compareFolder + ": "
                         + (!problem.empty()            ? problem
                            : exists(options.compareFolder) ? std::string("not a folder")
                                                            : std::string("no such folder")));
        return false;
    }
    if (!openFolders())
        return false;
    if (options.saveSent.empty() && options.saveReplies.empty() && options.compareFolder.empty())
        return true;
    state.disk = std::make_unique<StoreWriter>(state.replyStore, [this](StoreWriter::Result done) {
        // A file that cannot be written ends the run: nothing kept is said
        // to be. (A comparison says its own differences.)
        if (!done.kept && done.token != SendState::Compare)
            state.fail(SendState::Trouble::Output,
                       "message " + std::to_string(done.number) + ": cannot keep "
                           + (done.token == SendState::KeepSent ? "the message sent" : "the reply")
                           + ": " + done.problem);
    });
    if (!state.disk->status().done()) {
        console.complain("cannot keep or compare what goes: "
                         + sys::errorText(state.disk->status().error));
        return false;
    }
    return true;
}

// The folders that keep what is sent and what comes back, opened (made
// when missing). The replies kept pair with the messages by their order in
// the folder, so that an earlier run's among them would pair wrongly: a
// --save-replies folder that holds files (those --compare reads) is
// refused, unless --replace removes them, and then only when all are files
// the sender named. Messages sent are kept only, an earlier run's beside
// them said. The replies' folder goes first: nothing is removed from
// either before it is found fit.
bool SendRun::openFolders()
{
    std::error_code error;
    if (options.replace && !options.saveReplies.empty() && !options.compareFolder.empty()
        && std::filesystem::equivalent(options.saveReplies, options.compareFolder, error)) {
        console.complain("--replace would remove the replies that --compare reads in "
                         + options.compareFolder);
        return false;
    }
    for (const auto& [folder, store, what] :
         {std::tuple{&options.saveReplies, &state.replyStore, "--save-replies"},
          std::tuple{&options.saveSent, &state.sentStore, "--save-sent"}}) {
        if (folder->empty())
            continue;
        std::string problem;
        std::vector<std::string> there;
        std::vector<std::string> earlier;
        if (!store->open(*folder, false, problem) || !expandInputs(*folder, there, problem)
            || (options.replace && !store->earlierFiles(earlier, problem))) {
            console.complain(std::string(what) + " " + *folder + ": " + problem);
            return false;
        }
        // What stays there: the files --compare reads but those removed.
        std::vector<std::string> others;
        for (const std::string& file : there)
            if (std::find(earlier.begin(), earlier.end(), fileName(file)) == earlier.end())
                others.push_back(fileName(file));
        const std::string held = std::string(what) + " " + *folder + " holds "
                                 + std::to_string(others.size())
                                 + (others.size() == 1 ? " file" : " files");
        if (!others.empty() && store == &state.replyStore) {
            const std::string why =
                options.replace
                    ? " that the sender did not name, which --replace leaves (" + others.front()
                          + "): --compare would pair them with messages"
                    : " already: --compare pairs the k-th file with message k, and an earlier "
                      "run's would pair with this one's; give the run a folder of its own, or "
                      "--replace to remove the replies kept there";
            console.complain(held + why);
            return false;
        }
        if (!store->remove(earlier, problem)) {
            console.complain(std::string(what) + " " + *folder + ": " + problem);
            return false;
        }
        if (!others.empty())
            console.warn(held + " already: this run's messages are kept beside them");
    }
    return true;
}

// The run's end: the summary, the exit status, the report.
int SendRun::conclude(std::chrono::system_clock::time_point wallStart)
{
    // What the disk was given is done first: its failures are the run's.
    state.disk.reset();
    const auto ended = Clock::now();
    const auto elapsed = ended - started;
    const bool interrupted = stopSignal != 0;
    // A run cut short: its rate counts the time it waited, to its end.
    const auto cut = interrupted || state.failed() ? std::optional(ended) : std::nullopt;
    if (interrupted)
        console.complain(stopSignalName() + "; " + state.doneSoFar());
    Tally all;
    for (const Tally& tally : state.tallies)
        all.merge(tally);
    all.merge(state.diskBooks);
    RunEnd end;
    end.elapsed = elapsed;
    end.reached = all.rateFrom(state.scheduleStart, cut);
    end.asked = options.rate;
    end.stopSignal = stopSignal;
    end.failed = state.failed();
    end.accepted = options.accepted;
    end.compared = options.compareFolder;
    // Replies the earlier run has and this one did not get.
    end.missing = std::int64_t(state.earlierReplies.size()) - all.same() - all.different();
    const int status = concludeRun(console, all, end);
    if (options.reportFile.empty())
        return status;
    RunFacts facts;
    facts.started = wallStart;
    facts.ended = std::chrono::system_clock::now();
    facts.elapsed = elapsed;
    facts.exitStatus = status;
    facts.missing = end.missing;
    facts.interrupted = interrupted;
    facts.rateReached = end.reached;
    // The time the rate counts, on the wall clock: runs made apart are
    // added up by it.
    RunFacts::Span span{std::nullopt, std::nullopt, options.rate};
    if (state.scheduleStart != Clock::time_point()) {
        const auto wall = [now = Clock::now(), wallNow = facts.ended](Clock::time_point when) {
            return wallNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 when - now);
        };
        span.firstSent = wall(state.scheduleStart);
        span.lastDone = wall(std::max(all.doneBy(cut), state.scheduleStart));
    }
    facts.runs = {span};
    // A report that cannot be written fails the run, whatever the replies
    // were.
    return writeReport(facts, all) ? status : Trouble;
}

bool SendRun::writeReport(RunFacts& facts, const Tally& all)
{
    facts.options = &options;
    facts.version = version;
    if (state.failed())
        facts.errors = {{std::string(SendState::troubleName(state.trouble())), 1}};
    facts.connections = perConnection;
    facts.rateAsked = options.rate;
    facts.compared = !options.compareFolder.empty();
    for (const Expectation& expectation : options.expectations)
        facts.expectations.push_back(expectation.text());
    return deliverReport(options.reportFile, reportFile, reportJson(facts, all), console);
}

// The first stop signal stops the run: the workers end what they do, and
// the summary and the report follow. A second ends the process at once.
void SendRun::takeStopSignals()
{
    for (sys::Result taken; (taken = sys::takeStopSignal(interrupt)).done();) {
        if (stopSignal == 0) {
            stopSignal = int(taken.value);
            state.stop.wake();
            continue;
        }
        console.complain(stopSignalName() + " again: ending now; " + state.doneSoFar());
        console.flushBeforeExit();
        sys::exitNow(stoppedBy(int(taken.value)));
    }
}

std::string SendRun::stopSignalName() const
{
    return stopSignal == SIGTERM ? "terminated (SIGTERM)" : "interrupted";
}

} // namespace

int runSender(const SendOptions& options, const std::vector<Outgoing>& messages, Console& console,
              const StreamFactory& streams, const Resolver& resolver, const std::string& version)
{
    return SendRun(options, messages, console, streams, resolver, version).run();
}
