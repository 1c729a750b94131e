#pragma once

// One run of obrantis-send: look the host up, share the connections out
// among worker threads, run them, join them, and give the exit status.
//
// Nothing waits without a bound: the look-up runs aside and is given up at
// the time-out, every connection attempt and every exchange (the message's
// send and its reply) has a deadline. One thread, the caller's, watches
// Ctrl+C and wakes the rest; the first trouble wakes them too.

#include "exitstatus.h"
#include "options.h"
#include "outgoing.h"
#include "stream.h"

#include <functional>
#include <string>
#include <vector>

class Console;

// Looks a host name up, waiting as long as the resolver takes; the run
// bounds it. The system's resolver, or a test's.
using Resolver = std::function<sys::Result(const std::string& host, std::uint16_t port,
                                           std::vector<sys::Endpoint>& found)>;

// messages: what goes out, in order. streams makes each connection's stream
// (plain TCP, or TLS). version: the program's, for the report.
int runSender(const SendOptions& options, const std::vector<Outgoing>& messages, Console& console,
              const StreamFactory& streams, const Resolver& resolver = sys::lookup,
              const std::string& version = {});
