// obrantis-listen: the receiving side of an HL7 v2 interface, for testing
// senders. It answers each message with an acknowledgement built from the
// message's own header, keeps what it is asked to keep, and misbehaves on
// purpose when told, so that a sender's time-outs, retries and NAK handling
// can be tried before a real outage tries them.

#include "carriedrecord.h"
#include "console.h"
#include "listener.h"
#include "options.h"
#include "tlsstream.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {

// Plain TCP, or TLS with the server's certificate; nothing when TLS cannot
// be set up, after saying why.
std::unique_ptr<StreamFactory> makeStreams(const ListenOptions& options, Console& console)
{
    if (!options.tls)
        return std::make_unique<PlainStreams>();
    TlsSettings settings;
    settings.certFile = options.certFile;
    settings.keyFile = options.keyFile;
    settings.caFile = options.caFile;
    std::string problem;
    std::string warnings;
    std::unique_ptr<TlsServer> server = TlsServer::create(settings, problem, warnings);
    console.warn(warnings);
    if (!server)
        console.complain(problem);
    return server;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("obrantis-listen");
    // Talk goes out a line at a time, so that a script reads the port it
    // listens on as soon as it is printed.
    static char errBuffer[1 << 16];
    std::setvbuf(stderr, errBuffer, _IOLBF, sizeof errBuffer);
    Console console("obrantis-listen", stdout, stderr, ::isatty(STDERR_FILENO) == 1);

    const ParsedListenCommandLine command = parseListenCommandLine(QCoreApplication::arguments());
    switch (command.outcome) {
    case ParsedListenCommandLine::Help:
        std::fputs(command.text.c_str(), stdout);
        return 0;
    case ParsedListenCommandLine::Version:
        std::printf("obrantis-listen %s\n", programVersion().c_str());
        return 0;
    case ParsedListenCommandLine::UsageError:
        usageError(console, command.text);
        return 2;
    case ParsedListenCommandLine::Run:
        break;
    }
    const std::unique_ptr<StreamFactory> streams = makeStreams(command.options, console);
    if (!streams) {
        console.flush();
        return 2;
    }
    // A write to a connection the sender has closed fails as a call, not
    // as a signal that ends the process.
    sys::ignoreBrokenPipes();
    return runListener(command.options, console, *streams);
}
