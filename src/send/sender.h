#pragma once

// One run of obrantis-send: look the host up, open the connections, send
// every message of every round, each waiting for its reply, and report.
//
// Each connection runs in a worker thread of its own (up to 64; more
// connections share them), which waits on its connections in one wait
// (socketapi's waitForEvents), so that nothing
// waits without a bound: the look-up runs aside and is given up at the
// time-out, every connection attempt and every exchange (the message's send
// and its reply) has a deadline, and the first trouble or Ctrl+C wakes
// every wait.

#include "options.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Where the run writes: replies to out, talk to err.
struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // A progress line is kept up to date on err only when it is a terminal.
    bool errIsTerminal = false;
};

// Exit statuses, as the manual page lists them.
enum ExitStatus {
    AllAccepted = 0,
    NotAccepted = 1,
    Trouble = 2,
    Interrupted = 130,
};

// messages: what goes out, in order, already framed or raw as the options
// say.
class StreamFactory;
int runSender(const SendOptions& options, const std::vector<std::string>& messages,
              const Console& console, const StreamFactory& streams);

// Makes the stream that runs over a connected socket: plain TCP, or TLS.
class Stream;
namespace socketapi {
class Socket;
}
class StreamFactory {
public:
    virtual ~StreamFactory() = default;
    virtual std::unique_ptr<Stream> make(socketapi::Socket socket) const = 0;
};
