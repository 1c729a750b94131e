#pragma once

// What obrantis-listen is asked to do: its command line, read with
// QCommandLineParser.

#include "acknowledgement.h"
#include "commandline.h"
#include "console.h"
#include "tlsoptions.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MessageCheck;
class Rules;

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

    // As --fault writes it: "3:silence".
    std::string text() const;
};

struct ListenOptions {
    std::string host; // empty: every address of the machine
    std::uint16_t port = 0;
    Show show = Show::Marks;
    bool quiet = false;
    std::int64_t stopAfter = 0; // messages answered; 0: until SIGINT or SIGTERM

    AckCode ack = AckCode::Accept;
    // The first that a message's number is a multiple of applies.
    std::vector<Fault> faults;
    int delayMinMs = 0;
    int delayMaxMs = 0;
    // What to answer by what a message says: the --rule and --rules of the
    // command line in the order given. Faults go before them.
    std::shared_ptr<const Rules> rules;
    // --validate: each message checked as obrantis-validate checks it, by
    // one check made once a run and shared by every connection, after the
    // faults and before the rules (which may ask for valid or invalid); one
    // that is invalid and no rule decides is answered AE (CE in enhanced
    // mode), or AR (CR) with --validate=reject, with an ERR segment a
    // finding, up to maxErrors of them.
    std::shared_ptr<const MessageCheck> check;
    bool rejectInvalid = false;
    std::size_t maxErrors = 10;
    // --check-rules: the message files to try the rules on ("-" standard
    // input), no listening.
    // What to say before anything else, a line each (an old option's name).
    std::string warnings;
    bool checkRules = false;
    // The files whose messages are checked; preview: each line followed by
    // the answer that would go, filled in (--with).
    struct CheckedFile {
        std::string name;
        bool preview = false;
    };
    std::vector<CheckedFile> checkFiles;

    std::string saveFolder; // empty: nothing kept
    bool sync = false;

    // With --ca, client certificates are required, from those issuers.
    TlsChoice tls;

    std::size_t maxBytes = 16 * 1024 * 1024;
    // Connections served at once; more are closed as soon as they are taken.
    std::int64_t maxConnections = 10000;
    // What the messages waiting for their files may hold at once; past it,
    // the connections whose messages wait are read no more until files are
    // written.
    std::size_t storeBudget = std::size_t(64) << 20;
    double idleTimeoutSeconds = 0; // 0: never

    // The fault for the message with this number, if any.
    const Fault* faultFor(std::int64_t number) const;
};

// arguments: the whole command line, the program's name first.
ParsedCommandLine<ListenOptions> parseListenCommandLine(const QStringList& arguments);
