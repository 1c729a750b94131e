#pragma once

// What obrantis-listen is asked to do: its command line, read with
// QCommandLineParser.

#include "acknowledge.h"
#include "console.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A fault on purpose: every Nth message (counted over the run, in order of
// arrival) gets it instead of the usual answer.
struct Fault {
    enum Kind {
        AE,      // answered AE, with an ERR segment
        AR,      // answered AR, with an ERR segment
        Silence, // no answer; the connection stays open
        Close,   // the connection closed in order, no answer
        Reset,   // the connection reset, no answer
        Split,   // the answer in two writes, 200 ms apart
    };
    std::int64_t every = 1;
    Kind kind = AE;
};

struct ListenOptions {
    std::string host; // empty: every address of the machine
    std::uint16_t port = 0;
    Show show = Show::Marks;
    bool quiet = false;
    std::int64_t count = 0; // 0: until SIGINT or SIGTERM

    AckCode ack = AckCode::Accept;
    // The first that a message's number is a multiple of applies.
    std::vector<Fault> faults;
    int delayMinMs = 0;
    int delayMaxMs = 0;

    std::string saveFolder; // empty: nothing kept
    bool sync = false;

    bool tls = false;
    std::string certFile;
    std::string keyFile;
    std::string caFile; // client certificates required, from these issuers

    std::size_t maxBytes = 16 * 1024 * 1024;
    double idleTimeoutSeconds = 0; // 0: never

    // The fault for the message with this number, if any.
    const Fault* faultFor(std::int64_t number) const;
};

struct ParsedListenCommandLine {
    enum Outcome { Run, Help, Version, UsageError } outcome = Run;
    ListenOptions options;
    std::string text; // the help text, or what is wrong
};

// arguments: the whole command line, the program's name first.
ParsedListenCommandLine parseListenCommandLine(const QStringList& arguments);
