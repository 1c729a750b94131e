#include "listener.h"

#include "console.h"
#include "eventloop.h"
#include "exitstatus.h"
#include "inbound.h"
#include "state.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_map>

namespace {

using Clock = sys::Clock;

// When no descriptor is left for a new connection, accepting waits this
// long before it tries again: never a spin, never an exit.
constexpr auto AcceptBackOff = std::chrono::milliseconds(100);
// How long a stop waits for the answers still to go, beyond the last one's
// due time (a --delay's or a rule's).
constexpr auto StopGrace = std::chrono::seconds(10);
// Connections turned away past --max-connections are told of at most this
// often.
constexpr auto TurnedAwayEvery = std::chrono::seconds(1);

// A listening socket: takes the connections that wait on it.
class Acceptor : public Pollable {
public:
    using Accepted = std::function<void(sys::OwnedHandle, const sys::Endpoint&)>;

    Acceptor(sys::OwnedHandle socket, ListenState& state, Accepted accepted)
        : socket(std::move(socket))
        , state(state)
        , accepted(std::move(accepted))
    {
    }

    Interest interest() const override
    {
        // While paused it asks for no events: the connections still waiting would otherwise keep
        // the socket readable and wake the loop at once. dueAt() then gives the time to resume,
        // and overdue() lifts the pause.
        return paused ? Interest{} : Interest{socket.handle(), true, false};
    }
    sys::Deadline dueAt() const override { return paused ? resumeAt : sys::NoDeadline; }
    void overdue(Clock::time_point) override { paused = false; }

    void ready(bool readable, bool) override
    {
        // A few at a time: a storm of connections leaves the open ones
        // their turn.
        for (int n = 0; readable && n < 64; ++n) {
            sys::Endpoint from;
            const sys::Result got = sys::accept(socket.handle(), from);
            if (got.kind == sys::Result::WouldBlock)
                return;
            if (sys::outOfDescriptors(got)) {
                if (!warned)
                    state.console.complain("no descriptor left for another connection: waiting "
                                         "for one to close");
                warned = true;
                paused = true;
                resumeAt = Clock::now() + AcceptBackOff;
                return;
            }
            if (!got.done()) {
                // The connection went before it was taken (ECONNABORTED).
                continue;
            }
            warned = false;
            accepted(sys::OwnedHandle(sys::Handle(got.value)), from);
        }
    }
    void unwatchable(const sys::Result& failure) override
    {
        // Listening goes on on the other sockets, if any; the stop still
        // comes by signal or count.
        state.console.complain("cannot watch a listening socket for connections: "
                             + sys::errorText(failure.error));
    }

private:
    sys::OwnedHandle socket;
    ListenState& state;
    Accepted accepted;
    bool paused = false;
    bool warned = false;
    Clock::time_point resumeAt;
};

// Ctrl+C and SIGTERM, as a handle the loop waits on.
class SignalWatch : public Pollable {
public:
    SignalWatch(sys::Handle handle, Console& console, std::function<void()> stop)
        : handle(handle)
        , console(console)
        , stop(std::move(stop))
    {
    }
    Interest interest() const override { return {handle, true, false}; }
    sys::Deadline dueAt() const override { return sys::NoDeadline; }
    // The first signal stops the listener, which finishes what came whole;
    // a second ends it at once.
    void ready(bool, bool) override
    {
        for (sys::Result taken; (taken = sys::takeStopSignal(handle)).done();) {
            const int signal = int(taken.value);
            const char* name = signal == SIGTERM ? "SIGTERM" : "Ctrl+C";
            if (first == 0) {
                first = signal;
                console.complain(std::string("stopping (") + name + "): finishing what came whole; "
                                 + name + " again ends now");
                stop();
                continue;
            }
            console.complain(std::string(name) + " again: ending now, " + unfinished());
            console.flushBeforeExit();
            sys::exitNow(stoppedBy(signal));
        }
    }
    // What a second signal leaves unfinished, for its line.
    std::function<std::string()> unfinished;
    void overdue(Clock::time_point) override {}
    void unwatchable(const sys::Result& failure) override
    {
        console.complain("cannot watch for Ctrl+C and SIGTERM: " + sys::errorText(failure.error)
                         + "; stopping");
        stop();
    }

private:
    sys::Handle handle;
    Console& console;
    std::function<void()> stop;
    int first = 0; // the first signal, once it came
};

// The store's results, as a handle the loop waits on.
class SavedWatch : public Pollable {
public:
    SavedWatch(StoreWriter& writer, std::function<void(std::vector<StoreWriter::Result>)> deliver,
               std::function<void(const sys::Result&)> lost)
        : writer(writer)
        , deliver(std::move(deliver))
        , lost(std::move(lost))
    {
    }
    Interest interest() const override { return {writer.resultsHandle(), true, false}; }
    sys::Deadline dueAt() const override { return sys::NoDeadline; }
    // Takes the results in one batch, which may belong to several connections; deliver() sorts
    // them out by token.
    void ready(bool, bool) override { deliver(writer.takeResults()); }
    void overdue(Clock::time_point) override {}
    void unwatchable(const sys::Result& failure) override { lost(failure); }

private:
    StoreWriter& writer;
    std::function<void(std::vector<StoreWriter::Result>)> deliver;
    std::function<void(const sys::Result&)> lost;
};

class ListenRun {
public:
    ListenRun(const ListenOptions& options, Console& console, const StreamFactory& streams)
        : state(options, console, streams)
    {
    }
    int run();

private:
    bool listen();
    bool startKeeping();
    int serve();
    bool listenOn(const std::vector<sys::Endpoint>& endpoints, std::string& problem, int& error);
    void take(sys::OwnedHandle socket, const sys::Endpoint& from);
    void turnAway(sys::OwnedHandle socket);
    void deliver(std::vector<StoreWriter::Result> results);
    void beginStop();
    void sweep();
    std::string summary(double seconds) const;

    ListenState state;
    EventLoop loop;
    std::vector<std::unique_ptr<Acceptor>> acceptors;
    std::unordered_map<const Inbound*, std::unique_ptr<Inbound>> inbound;
    std::unordered_map<std::uint64_t, Inbound*> byNumber;
    std::unique_ptr<StoreWriter> writer;
    std::unique_ptr<SavedWatch> savedWatch;
    bool stopping = false;
    Clock::time_point stopBy;
    // Connections turned away past --max-connections: in all, and since
    // the last line that told of them.
    std::uint64_t turnedAway = 0;
    std::uint64_t turnedAwayUntold = 0;
    Clock::time_point turnedAwayToldAt;
};

bool ListenRun::listenOn(const std::vector<sys::Endpoint>& endpoints, std::string& problem, int& error)
{
    std::uint16_t chosen = 0;
    std::vector<std::string> lines;
    for (sys::Endpoint endpoint : endpoints) {
        // Port 0 on several addresses: the port the system chose for the
        // first, on all of them.
        if (endpoint.port == 0)
            endpoint.port = chosen;
        const sys::Result opened = sys::openTcp(endpoint.family);
        if (!opened.done()) {
            // A machine without IPv6 listens on IPv4 alone.
            if (opened.error == EAFNOSUPPORT && endpoints.size() > 1)
                continue;
            error = opened.error;
            problem = "cannot listen on " + sys::endpointText(endpoint) + ": "
                      + sys::errorText(opened.error);
            return false;
        }
        sys::OwnedHandle socket(sys::Handle(opened.value));
        sys::Result step = sys::bindTo(socket.handle(), endpoint);
        if (step.done())
            step = sys::startListening(socket.handle());
        sys::Endpoint bound;
        if (step.done())
            step = sys::localEndpoint(socket.handle(), bound);
        if (!step.done()) {
            error = step.error;
            problem = "cannot listen on " + sys::endpointText(endpoint) + ": "
                      + sys::errorText(step.error);
            return false;
        }
        chosen = bound.port;
        lines.push_back("listening on " + sys::endpointText(bound));
        acceptors.push_back(std::make_unique<Acceptor>(
            std::move(socket), state, [this](sys::OwnedHandle accepted, const sys::Endpoint& from) {
                take(std::move(accepted), from);
            }));
    }
    for (const std::string& line : lines)
        state.console.say(line);
    return !acceptors.empty();
}

bool ListenRun::listen()
{
    const ListenOptions& options = state.options;
    std::vector<sys::Endpoint> endpoints;
    if (options.host.empty()) {
        sys::Endpoint v4 = sys::Endpoint::any(sys::Endpoint::IPv4, options.port);
        sys::Endpoint v6 = sys::Endpoint::any(sys::Endpoint::IPv6, options.port);
        endpoints = {v4, v6};
    } else if (const auto numeric = sys::numericEndpoint(options.host, options.port)) {
        endpoints = {*numeric};
    } else {
        const sys::Result found = sys::lookup(options.host, options.port, endpoints);
        if (!found.done()) {
            state.console.complain("cannot look up " + options.host + ": "
                                    + sys::lookupErrorText(found.error));
            return false;
        }
    }
    std::string problem;
    // Port 0 on two addresses: the port chosen on one may be taken on the
    // other; a few tries find one free on both.
    for (int attempt = 0; attempt < 8; ++attempt) {
        acceptors.clear();
        int error = 0;
        if (listenOn(endpoints, problem, error)) {
            // After the lines that name the ports, which a script reads
            // first: rules that can never match.
            if (options.rules)
                state.console.warn(options.rules->undefinedSegments());
            return true;
        }
        if (options.port != 0 || error != EADDRINUSE)
            break;
    }
    state.console.complain(problem);
    return false;
}

void ListenRun::take(sys::OwnedHandle socket, const sys::Endpoint& from)
{
    if (std::int64_t(inbound.size()) >= state.options.maxConnections)
        return turnAway(std::move(socket));
    std::string problem;
    std::unique_ptr<Stream> stream = state.streams.make(std::move(socket), problem);
    const std::uint64_t number = ++state.connections;
    const std::string address = sys::endpointText(from);
    if (!stream) {
        state.console.complain(connectionName(number, address) + " refused: " + problem);
        return;
    }
    state.say(connectionName(number, address) + " opened");
    auto connection = std::make_unique<Inbound>(state, std::move(stream), address, number);
    Inbound* raw = connection.get();
    inbound.emplace(raw, std::move(connection));
    byNumber.emplace(number, raw);
    if (stopping)
        raw->stop();
    if (const sys::Result added = loop.add(*raw); !added.done())
        raw->unwatchable(added);
}

// Past --max-connections: the connection is taken and closed at once, so
// that it neither waits in the queue nor holds a descriptor, and the user
// hears of it once a second at most.
void ListenRun::turnAway(sys::OwnedHandle socket)
{
    socket.reset();
    ++turnedAway;
    ++turnedAwayUntold;
    const auto now = Clock::now();
    if (turnedAway > 1 && now < turnedAwayToldAt + TurnedAwayEvery)
        return;
    state.console.complain(std::to_string(turnedAwayUntold)
                            + (turnedAwayUntold == 1 ? " connection" : " connections")
                            + " turned away: " + std::to_string(inbound.size())
                            + " open, the most --max-connections allows");
    turnedAwayUntold = 0;
    turnedAwayToldAt = now;
}

void ListenRun::deliver(std::vector<StoreWriter::Result> results)
{
    for (StoreWriter::Result& result : results) {
        state.storeQueued -= result.message.size();
        if (!result.notice.empty())
            state.console.complain(result.notice);
        const auto found = byNumber.find(result.token);
        if (found == byNumber.end())
            continue; // its connection is gone; its file is kept all the same
        found->second->saved(std::move(result));
        if (const sys::Result changed = loop.refresh(*found->second); !changed.done())
            found->second->unwatchable(changed);
    }
}

void ListenRun::beginStop()
{
    if (stopping)
        return;
    stopping = true;
    for (const auto& acceptor : acceptors)
        loop.remove(*acceptor);
    acceptors.clear();
    auto lastDue = Clock::now();
    for (const auto& [key, connection] : inbound) {
        connection->stop();
        lastDue = std::max(lastDue, connection->lastDue());
        if (const sys::Result changed = loop.refresh(*connection); !changed.done())
            connection->unwatchable(changed);
    }
    // An answer is never cut off by the stop before its own time: a
    // delay of a rule's may be an hour.
    stopBy = lastDue + StopGrace;
}

void ListenRun::sweep()
{
    for (Inbound* connection : state.closed) {
        loop.remove(*connection);
        byNumber.erase(connection->id());
        inbound.erase(connection);
    }
    state.closed.clear();
}

std::string ListenRun::summary(double seconds) const
{
    std::string text =
        std::to_string(state.received) + (state.received == 1 ? " message" : " messages");
    std::string sep = ": ";
    for (const auto& [what, count] : state.byAnswer) {
        text += sep + std::to_string(count) + " " + what;
        sep = ", ";
    }
    if (state.options.check)
        text += "; " + std::to_string(state.invalid) + " invalid";
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f messages/s over %.2f s",
                  seconds > 0 ? double(state.received) / seconds : 0.0, seconds);
    text += "; " + std::to_string(state.connections)
            + (state.connections == 1 ? " connection; " : " connections; ");
    if (turnedAway > 0)
        text += std::to_string(turnedAway) + " turned away; ";
    return text + std::to_string(state.bytes) + " bytes received; " + rate + "\n";
}

int ListenRun::run()
{
    if (const sys::Result raised = sys::raiseDescriptorLimit(); !raised.done())
        state.console.complain("warning: cannot raise the limit on open descriptors ("
                               + sys::errorText(raised.error)
                               + "): fewer connections can be open at once");
    std::string problem;
    if (!state.options.saveFolder.empty()
        && !state.store.open(state.options.saveFolder, state.options.sync, problem)) {
        state.console.complain(problem);
        return Trouble;
    }
    // A listener runs for days: a folder removed under it is made again
    // rather than every message after it answered AR until the restart.
    state.store.remakeRemovedFolder();
    const sys::Result stopSignals = sys::stopSignalHandle(true);
    if (!stopSignals.done()) {
        state.console.complain("cannot watch for Ctrl+C and SIGTERM: "
                               + sys::errorText(stopSignals.error));
        return Trouble;
    }
    SignalWatch signalWatch(sys::Handle(stopSignals.value), state.console, [this] { beginStop(); });
    signalWatch.unfinished = [this] {
        return std::to_string(inbound.size())
               + (inbound.size() == 1 ? " connection" : " connections")
               + " closed with what it had not finished";
    };
    if (!loop.status().done()) {
        state.console.complain("cannot wait for events: " + sys::errorText(loop.status().error));
        return Trouble;
    }
    if (!listen() || !startKeeping())
        return Trouble;
    state.flush();
    std::vector<Pollable*> watched{&signalWatch};
    if (savedWatch)
        watched.push_back(savedWatch.get());
    for (const auto& acceptor : acceptors)
        watched.push_back(acceptor.get());
    for (Pollable* pollable : watched)
        if (const sys::Result added = loop.add(*pollable); !added.done()) {
            state.console.complain("cannot wait for events: " + sys::errorText(added.error));
            return Trouble;
        }
    const int status = serve();
    loop.remove(signalWatch);
    if (savedWatch)
        loop.remove(*savedWatch);
    return status;
}

// With --save: the writer thread, and the watch on what it has kept.
bool ListenRun::startKeeping()
{
    if (!state.store.isOpen())
        return true;
    writer = std::make_unique<StoreWriter>(state.store);
    if (!writer->status().done()) {
        state.console.complain("cannot keep the messages: " + sys::errorText(writer->status().error));
        return false;
    }
    state.writer = writer.get();
    savedWatch = std::make_unique<SavedWatch>(
        *writer, [this](std::vector<StoreWriter::Result> results) { deliver(std::move(results)); },
        [this](const sys::Result& failure) {
            // Nothing kept could be answered: the run cannot go on.
            state.console.complain("cannot watch for the messages kept: "
                                   + sys::errorText(failure.error) + "; stopping");
            beginStop();
        });
    return true;
}

// Serves until the stop, and what came whole after it is finished; then
// the summary. The exit status.
int ListenRun::serve()
{
    const auto started = Clock::now();
    int status = Success;
    while (!stopping || (!inbound.empty() && Clock::now() < stopBy)) {
        const sys::Result waited = loop.runOnce(stopping ? stopBy : sys::NoDeadline);
        if (!waited.done()) {
            // Nothing more can be heard: what was kept stays kept, and the
            // run ends as one that could not be done.
            state.console.complain("waiting for events failed: " + sys::errorText(waited.error));
            status = Trouble;
            break;
        }
        if (state.stopReached())
            beginStop();
        // After the stop too: connections it closed are gone before the
        // loop asks whether any is left.
        sweep();
        state.flush();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.console.write(summary(seconds));
    state.flush();
    return status;
}

} // namespace

int runListener(const ListenOptions& options, Console& console, const StreamFactory& streams)
{
    return ListenRun(options, console, streams).run();
}
