// obrantis-listen: the receiving side of an HL7 v2 interface, for testing
// senders. It answers each message with an acknowledgement built from the
// message's own header, keeps what it is asked to keep, and misbehaves on
// purpose when told, so that a sender's time-outs, retries and NAK handling
// can be tried before a real outage tries them.

#include "commandline.h"
#include "listener.h"
#include "options.h"
#include "rulecheck.h"

namespace {

int listen(const ListenOptions& options, Console& console)
{
    console.warn(options.warnings);
    if (options.checkRules)
        return checkRules(options, console);
    // The messages on standard output are a display: a reader that goes (as
    // with "| head") stops them, and answering and keeping go on.
    console.readerMayGo();
    const std::unique_ptr<StreamFactory> streams =
        makeStreams(options.tls, TlsSide::Server, {}, console);
    return streams ? runListener(options, console, *streams) : Trouble;
}

} // namespace

int main(int argc, char* argv[])
{
    return commandLineMain(argc, argv, "obrantis-listen", TalkBuffering::Lines,
                           parseListenCommandLine, listen);
}
