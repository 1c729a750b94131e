// obrantis-send: the window's exchange from the command line. Reads the
// messages, prepares each once, and hands them to the run.

#include "commandline.h"
#include "input.h"
#include "merge.h"
#include "options.h"
#include "run.h"

#include "carriedrecord.h"

#include <string>
#include <vector>

namespace {

int send(const SendOptions& given, Console& console)
{
    if (!given.mergeReports.empty())
        return mergeReports(given, console, programVersion());
    console.warn(given.warnings);
    std::vector<Outgoing> messages;
    std::vector<std::string> skipped;
    std::vector<std::string> warnings;
    std::string problem;
    InputFindings found;
    const bool any = readMessages(given, messages, skipped, warnings, problem, found);
    for (const std::string& file : skipped)
        console.complain(file);
    for (const std::string& warning : warnings)
        console.warn(warning);
    if (!any) {
        usageError(console, problem);
        return Trouble;
    }
    for (const std::string& line : found.lines)
        console.complain(line);
    if (!found.invalid.empty() && !given.warnOnly) {
        console.complain((found.invalid.size() == 1
                              ? found.invalid.front() + " is invalid"
                              : std::to_string(found.invalid.size()) + " messages are invalid")
                         + ": nothing sent (--validate=warn sends all the same)");
        return Trouble;
    }
    SendOptions options = given;
    // --data-once alone: one message a row, the file's messages in turn.
    if (options.dataOnce && options.data && !options.repeatGiven && options.durationSeconds == 0)
        options.repeat = std::int64_t((options.data->rows.size() + messages.size() - 1)
                                      / messages.size());
    const std::unique_ptr<StreamFactory> streams =
        makeStreams(options.tls, TlsSide::Client, options.host, console);
    if (!streams)
        return Trouble;
    const int status =
        runSender(options, messages, console, *streams, sys::lookup, programVersion());
    // A file, or a part of one, left out fails the run in the end, as it
    // goes with grep; a signal's status stays the signal's.
    return !skipped.empty() && (status == Success || status == Unmet) ? Trouble : status;
}

} // namespace

int main(int argc, char* argv[])
{
    return commandLineMain(argc, argv, "obrantis-send", TalkBuffering::LinesOnTerminal,
                           parseSendCommandLine, send);
}
