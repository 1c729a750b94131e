// obrantis-send: the window's exchange from the command line. Reads the
// messages, prepares each once, and hands them to the run.

#include "commandline.h"
#include "input.h"
#include "options.h"
#include "run.h"

#include "carriedrecord.h"

#include <string>
#include <vector>

namespace {

int send(const SendOptions& options, Console& console)
{
    std::vector<Outgoing> messages;
    std::string problem;
    if (!readMessages(options, messages, problem)) {
        usageError(console, problem);
        return Trouble;
    }
    const std::unique_ptr<StreamFactory> streams =
        makeStreams(options.tls, TlsSide::Client, options.host, console);
    if (!streams)
        return Trouble;
    return runSender(options, messages, console, *streams, sys::lookup, programVersion());
}

} // namespace

int main(int argc, char* argv[])
{
    return commandLineMain(argc, argv, "obrantis-send", TalkBuffering::LinesOnTerminal,
                           parseSendCommandLine, send);
}
