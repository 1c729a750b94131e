#pragma once

// What obrantis-listen's connections share with the run that holds them:
// the options, the console, the store and its budget, the clock of the
// acknowledgements, and the counts of the summary. The run (listener.cpp)
// and each connection (inbound.cpp) include this; neither includes the
// other's header.

#include "answerplan.h"
#include "options.h"
#include "store.h"
#include "stream.h"
#include "timestamp.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Console;
class Inbound;

// How a connection is named in every line about it.
std::string connectionName(std::uint64_t number, const std::string& address);

struct ListenState {
    ListenState(const ListenOptions& options, Console& console, const StreamFactory& streams)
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
    RuleState rules;               // the rules' uses, and the delays' random numbers
    Hl7Clock clock;                // MSH-7 of the acknowledgements

    // Messages go to standard output until it refuses one.
    bool showing = true;
    std::int64_t received = 0; // messages, numbered in order of arrival
    std::int64_t invalid = 0;  // messages --validate found invalid
    std::int64_t given = 0;    // answers given (or withheld) so far
    std::uint64_t connections = 0;
    std::int64_t bytes = 0;
    // Answers by what they were: "AA", "AE", ..., "no answer".
    std::map<std::string, std::int64_t, std::less<>> byAnswer;
    // Connections that closed since the run last swept.
    std::vector<Inbound*> closed;

    // Bytes of the messages given to the store and not yet kept. Past the
    // budget, a connection with a message on its way to the disk reads no
    // more until that message is kept (and the run asks it again then).
    std::size_t storeQueued = 0;
    bool storeFull() const { return storeQueued >= options.storeBudget; }

    // MSH-10 of the next acknowledgement: unique within the run.
    std::string nextControlId() { return listenerControlId(++acknowledgements); }
    // Status lines, unless -q: made only when they are shown.
    bool talking() const { return !options.quiet; }
    void say(const std::string& line);
    // Standard output refused a message (why: problem): said once, the
    // messages are shown no more, and answering and keeping go on.
    void stopShowing(const std::string& problem);
    // Sends what the console holds on its way, standard output's failure
    // taken as show's.
    void flush();
    void noteGiven(std::string_view what);
    bool stopReached() const { return options.stopAfter > 0 && given >= options.stopAfter; }

private:
    std::int64_t acknowledgements = 0;
};
