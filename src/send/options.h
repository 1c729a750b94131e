#pragma once

// What obrantis-send is asked to do: its command line, read with
// QCommandLineParser.

#include "commandline.h"
#include "compare.h"
#include "console.h"
#include "csv.h"
#include "expect.h"
#include "tlsoptions.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MessageCheck;

struct SendOptions {
    std::string host;
    std::uint16_t port = 0;
    // Input files in order; "-" is standard input, as is an empty list.
    std::vector<std::string> files;

    bool raw = false;       // no MLLP frame; a reply ends when the peer is silent
    bool keepBytes = false; // each file one message, byte for byte
    int idleMs = 300;
    double timeoutSeconds = 10;
    Show show = Show::Marks;
    std::int64_t repeat = 1;
    bool repeatGiven = false;
    int connections = 1;
    // Worker threads that drive the connections; 0: as many as the machine
    // has processors, up to the connections.
    int threads = 0;
    bool quiet = false;
    bool verbose = false;

    // Load: messages a second over all connections (0: as fast as the
    // replies come), and how long to go on (0: until the rounds are done).
    double rate = 0;
    double durationSeconds = 0;
    // Each message sent with a control ID (MSH-10) of its own and the time
    // of sending (MSH-7).
    bool uniqueIds = false;
    // A connection closed, reset or timed out is made again, the messages
    // lost with it counted, and the run goes on.
    bool reconnect = false;
    // Each message read as a template (${seq}, ${now}, ${control}, ${uuid},
    // ${random:N}, ${data:COLUMN}) and filled for each sending.
    bool templated = false;
    // The number the run's first message has in what goes out (${seq},
    // ${control}, the control IDs of --unique-ids): runs side by side each
    // take a range of their own.
    std::int64_t seqStart = 1;
    // --data: the rows that ${data:COLUMN} takes, row k for message k;
    // with dataOnce the run ends with the last row.
    std::shared_ptr<const CsvTable> data;
    bool dataOnce = false;
    // Folders that keep each message as it was sent, and each reply; with
    // replace, the files an earlier run kept there are removed first.
    std::string saveSent;
    std::string saveReplies;
    bool replace = false;
    // --compare: the replies of an earlier run (--save-replies) that each
    // reply is compared with, and the paths left out of the comparison.
    std::string compareFolder;
    std::vector<IgnoredPath> ignored;
    // --validate: each message checked once, as it is prepared and before
    // anything is sent, by the check obrantis-validate makes (a template as
    // its first sending fills it); an invalid one stops the run, unless
    // warnOnly (--validate=warn), which says the findings and sends.
    std::shared_ptr<const MessageCheck> check;
    bool warnOnly = false;
    // What every reply must say, besides the MSA checks.
    std::vector<Expectation> expectations;
    // The acknowledgement codes that count as success (--accept); AA and CA
    // when empty.
    std::vector<std::string> accepted;
    // What to say before the run, a line each: an expectation's segment
    // that no HL7 version defines.
    std::string warnings;
    // Where the JSON report goes; "-" for standard output, empty for none.
    std::string reportFile;
    // --merge: the reports of runs to add up, in place of a run.
    std::vector<std::string> mergeReports;

    // TLS: the server's certificate checked against the system's trust
    // store or --ca, a client certificate when --cert is given.
    TlsChoice tls;

    // A run of many messages: status lines only when asked for (-v). The
    // rounds that --data-once alone makes (one message a row) are a single
    // run's, as the file's messages are.
    bool isLoadRun() const
    {
        return (repeat > 1 && repeatGiven) || durationSeconds > 0 || connections > 1;
    }
    bool statusLines() const { return isLoadRun() ? verbose : !quiet; }
};

// The codes of --accept as a line says them: "AE", "AA or AE".
std::string acceptedText(const std::vector<std::string>& codes);

// arguments: the whole command line, the program's name first.
ParsedCommandLine<SendOptions> parseSendCommandLine(const QStringList& arguments);
