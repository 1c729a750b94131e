#pragma once

// One run of obrantis-listen: the listening sockets, the connections they
// take, and the stop. Everything runs on one thread in one event loop; the
// connections (peer.h) never wait, so none holds up another.

#include "options.h"
#include "store.h"
#include "timestamp.h"
#include "stream.h"

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

class Console;
class Peer;

// What the connections share with the run.
struct ListenShared {
    ListenShared(const ListenOptions& options, Console& console, const StreamFactory& streams)
        : options(options)
        , console(console)
        , streams(streams)
    {
    }

    const ListenOptions& options;
    Console& console;
    const StreamFactory& streams;
    MessageStore store;
    StoreWriter* writer = nullptr; // with --save
    std::mt19937 random{std::random_device{}()};
    Hl7Clock clock; // MSH-7 of the acknowledgements

    std::int64_t received = 0; // messages, numbered in order of arrival
    std::int64_t given = 0;    // answers given (or withheld) so far
    std::int64_t connections = 0;
    std::int64_t bytes = 0;
    // Answers by what they were: "AA", "AE", ..., "no answer".
    std::map<std::string, std::int64_t> byAnswer;
    // Connections that closed since the loop last looked.
    std::vector<Peer*> closed;

    // MSH-10 of the next acknowledgement: unique within the run.
    std::string nextControlId() { return "OL" + std::to_string(++acknowledgements); }
    // Status lines, unless -q: made only when they are shown.
    bool talking() const { return !options.quiet; }
    void say(const std::string& line);
    void noteGiven(const std::string& what);
    bool countReached() const { return options.count > 0 && given >= options.count; }

private:
    std::int64_t acknowledgements = 0;
};

// Listens, serves until SIGINT, SIGTERM or --count, prints the summary:
// the exit status (0; 2 when it cannot listen or keep).
int runListener(const ListenOptions& options, Console& console, const StreamFactory& streams);
