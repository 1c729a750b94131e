#include "listener.h"

#include "console.h"
#include "eventloop.h"
#include "peer.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_map>

namespace {

using Clock = sys::Clock;

// When no descriptor is left for a new connection, accepting waits this
// long before it tries again: never a spin, never an exit.
constexpr auto AcceptBackOff = std::chrono::milliseconds(100);
// How long a stop waits for the answers still to go, beyond the longest
// delay asked for.
constexpr auto StopGrace = std::chrono::seconds(10);

// A listening socket: takes the connections that wait on it.
class Acceptor : public Pollable {
public:
    using Accepted = std::function<void(sys::Socket, const sys::Endpoint&)>;

    Acceptor(sys::Socket socket, ListenShared& run, Accepted accepted)
        : socket(std::move(socket))
        , run(run)
        , accepted(std::move(accepted))
    {
    }

    Interest interest() const override
    {
        return paused ? Interest{} : Interest{socket.handle(), true, false};
    }
    sys::Deadline dueAt() const override { return paused ? resumeAt : sys::NoDeadline; }
    void overdue(Clock::time_point) override { paused = false; }

    void ready(bool readable, bool) override
    {
        // A few at a time: a storm of connections leaves the open ones
        // their turn.
        for (int n = 0; readable && n < 64; ++n) {
            sys::Endpoint peer;
            const sys::Result got = sys::accept(socket.handle(), peer);
            if (got.kind == sys::Result::WouldBlock)
                return;
            if (sys::outOfDescriptors(got)) {
                if (!warned)
                    run.console.complain("no descriptor left for another connection: waiting "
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
            accepted(sys::Socket(sys::Handle(got.value)), peer);
        }
    }

private:
    sys::Socket socket;
    ListenShared& run;
    Accepted accepted;
    bool paused = false;
    bool warned = false;
    Clock::time_point resumeAt;
};

// Ctrl+C and SIGTERM, as a handle the loop waits on.
class StopWatch : public Pollable {
public:
    explicit StopWatch(std::function<void()> stop)
        : handle(sys::stopSignalHandle(true))
        , stop(std::move(stop))
    {
    }
    Interest interest() const override { return {handle, !signalled, false}; }
    sys::Deadline dueAt() const override { return sys::NoDeadline; }
    void ready(bool, bool) override
    {
        signalled = true;
        stop();
    }
    void overdue(Clock::time_point) override {}

private:
    sys::Handle handle;
    std::function<void()> stop;
    bool signalled = false;
};

// The store's results, as a handle the loop waits on.
class SavedWatch : public Pollable {
public:
    SavedWatch(StoreWriter& writer, std::function<void(StoreWriter::Result)> deliver)
        : writer(writer)
        , deliver(std::move(deliver))
    {
    }
    Interest interest() const override { return {writer.resultsHandle(), true, false}; }
    sys::Deadline dueAt() const override { return sys::NoDeadline; }
    void ready(bool, bool) override
    {
        for (StoreWriter::Result& result : writer.takeResults())
            deliver(std::move(result));
    }
    void overdue(Clock::time_point) override {}

private:
    StoreWriter& writer;
    std::function<void(StoreWriter::Result)> deliver;
};

class Run {
public:
    Run(const ListenOptions& options, Console& console, const StreamFactory& streams)
        : shared(options, console, streams)
    {
    }
    int run();

private:
    bool listen();
    bool listenOn(const std::vector<sys::Endpoint>& endpoints, std::string& problem, int& error);
    void take(sys::Socket socket, const sys::Endpoint& from);
    void beginStop();
    void sweep();
    std::string summary(double seconds) const;

    ListenShared shared;
    EventLoop loop;
    std::vector<std::unique_ptr<Acceptor>> acceptors;
    std::unordered_map<const Peer*, std::unique_ptr<Peer>> peers;
    std::unordered_map<int, Peer*> byNumber;
    std::unique_ptr<StoreWriter> writer;
    bool stopping = false;
    Clock::time_point stopBy;
};

bool Run::listenOn(const std::vector<sys::Endpoint>& endpoints, std::string& problem, int& error)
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
        sys::Socket socket(sys::Handle(opened.value));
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
            std::move(socket), shared, [this](sys::Socket accepted, const sys::Endpoint& from) {
                take(std::move(accepted), from);
            }));
    }
    for (const std::string& line : lines)
        shared.console.say(line);
    return !acceptors.empty();
}

bool Run::listen()
{
    const ListenOptions& options = shared.options;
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
            shared.console.complain("cannot look up " + options.host + ": "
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
        if (listenOn(endpoints, problem, error))
            return true;
        if (options.port != 0 || error != EADDRINUSE)
            break;
    }
    shared.console.complain(problem);
    return false;
}

void Run::take(sys::Socket socket, const sys::Endpoint& from)
{
    std::string problem;
    std::unique_ptr<Stream> stream = shared.streams.make(std::move(socket), problem);
    const int number = int(++shared.connections);
    const std::string address = sys::endpointText(from);
    if (!stream) {
        shared.console.complain("connection " + std::to_string(number) + " from " + address
                                + " refused: " + problem);
        return;
    }
    shared.say("connection " + std::to_string(number) + " from " + address + " opened");
    auto peer = std::make_unique<Peer>(shared, std::move(stream), address, number);
    Peer* raw = peer.get();
    peers.emplace(raw, std::move(peer));
    byNumber.emplace(number, raw);
    if (stopping)
        raw->stop();
    loop.add(*raw);
}

void Run::beginStop()
{
    if (stopping)
        return;
    stopping = true;
    stopBy = Clock::now() + StopGrace + std::chrono::milliseconds(shared.options.delayMaxMs);
    for (const auto& acceptor : acceptors)
        loop.remove(*acceptor);
    acceptors.clear();
    for (const auto& [key, peer] : peers) {
        peer->stop();
        loop.refresh(*peer);
    }
}

void Run::sweep()
{
    for (Peer* peer : shared.closed) {
        loop.remove(*peer);
        byNumber.erase(peer->id());
        peers.erase(peer);
    }
    shared.closed.clear();
}

std::string Run::summary(double seconds) const
{
    std::string text =
        std::to_string(shared.received) + (shared.received == 1 ? " message" : " messages");
    std::string sep = ": ";
    for (const auto& [what, count] : shared.byAnswer) {
        text += sep + std::to_string(count) + " " + what;
        sep = ", ";
    }
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f messages/s over %.2f s",
                  seconds > 0 ? double(shared.received) / seconds : 0.0, seconds);
    return text + "; " + std::to_string(shared.connections)
           + (shared.connections == 1 ? " connection; " : " connections; ")
           + std::to_string(shared.bytes) + " bytes received; " + rate + "\n";
}

int Run::run()
{
    (void)sys::raiseDescriptorLimit();
    if (!shared.options.saveFolder.empty()) {
        std::string problem;
        if (!shared.store.open(shared.options.saveFolder, shared.options.sync, problem)) {
            shared.console.complain(problem);
            return 2;
        }
    }
    StopWatch stopWatch([this] { beginStop(); });
    if (!loop.status().done() || !listen())
        return 2;
    shared.console.flush();
    const auto started = Clock::now();
    loop.add(stopWatch);
    std::unique_ptr<SavedWatch> savedWatch;
    if (shared.store.isOpen()) {
        writer = std::make_unique<StoreWriter>(shared.store);
        shared.writer = writer.get();
        savedWatch = std::make_unique<SavedWatch>(*writer, [this](StoreWriter::Result result) {
            const auto found = byNumber.find(int(result.token));
            if (found == byNumber.end())
                return; // its connection is gone; its file is kept all the same
            found->second->saved(std::move(result));
            loop.refresh(*found->second);
        });
        loop.add(*savedWatch);
    }
    for (const auto& acceptor : acceptors)
        loop.add(*acceptor);
    while (!stopping || (!peers.empty() && Clock::now() < stopBy)) {
        const sys::Result waited = loop.runOnce(stopping ? stopBy : sys::NoDeadline);
        if (!waited.done()) {
            shared.console.complain("waiting for events failed: " + sys::errorText(waited.error));
            break;
        }
        if (shared.countReached())
            beginStop();
        // After the stop too: connections it closed are gone before the
        // loop asks whether any is left.
        sweep();
        shared.console.flush();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    loop.remove(stopWatch);
    if (savedWatch)
        loop.remove(*savedWatch);
    shared.console.write(summary(seconds));
    shared.console.flush();
    return 0;
}

} // namespace

void ListenShared::say(const std::string& line)
{
    if (!options.quiet)
        console.say(line);
}

void ListenShared::noteGiven(const std::string& what)
{
    ++given;
    ++byAnswer[what];
}

int runListener(const ListenOptions& options, Console& console, const StreamFactory& streams)
{
    return Run(options, console, streams).run();
}
