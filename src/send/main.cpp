// obrantis-send: the window's exchange from the command line. Reads the
// messages, frames them as the window does, and hands them to the run.

#include "carriedrecord.h"
#include "console.h"
#include "input.h"
#include "options.h"
#include "run.h"
#include "stream.h"
#include "tlsstream.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Plain TCP, or TLS as the options ask; nothing when TLS cannot be set up,
// after saying why.
std::unique_ptr<StreamFactory> makeStreams(const SendOptions& options, Console& console)
{
    if (!options.tls)
        return std::make_unique<PlainStreams>();
    TlsSettings settings;
    settings.caFile = options.caFile;
    settings.certFile = options.certFile;
    settings.keyFile = options.keyFile;
    settings.verify = !options.insecure;
    std::string problem;
    std::string warnings;
    std::unique_ptr<TlsClient> client =
        TlsClient::create(settings, options.host, problem, warnings);
    console.warn(warnings);
    if (options.insecure)
        console.complain("warning: --insecure: the server's certificate is not checked; "
                         "anyone between here and the server can read and change what goes "
                         "over the connection");
    if (!client) {
        console.complain(problem);
        console.flush();
    }
    return client;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("obrantis-send");
    const bool errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    // Talk goes out a line at a time on a terminal, in blocks elsewhere.
    static char errBuffer[1 << 16];
    std::setvbuf(stderr, errBuffer, errIsTerminal ? _IOLBF : _IOFBF, sizeof errBuffer);
    Console console("obrantis-send", stdout, stderr, errIsTerminal);

    const ParsedCommandLine command = parseCommandLine(QCoreApplication::arguments());
    switch (command.outcome) {
    case ParsedCommandLine::Help:
        std::fputs(command.text.c_str(), stdout);
        return AllAccepted;
    case ParsedCommandLine::Version:
        std::printf("obrantis-send %s\n", programVersion().c_str());
        return AllAccepted;
    case ParsedCommandLine::UsageError:
        usageError(console, command.text);
        return Trouble;
    case ParsedCommandLine::Run:
        break;
    }
    const SendOptions& options = command.options;

    std::vector<Outgoing> messages;
    std::string problem;
    if (!readMessages(options, messages, problem)) {
        usageError(console, problem);
        return Trouble;
    }

    std::unique_ptr<StreamFactory> streams = makeStreams(options, console);
    if (!streams)
        return Trouble;
    // A write to a connection the peer has closed fails as a call, not as a
    // signal that ends the process (the TLS library writes with write()).
    sys::ignoreBrokenPipes();
    return runSender(options, messages, console, *streams, sys::lookup, programVersion());
}
