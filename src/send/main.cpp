// obrantis-send: the window's exchange from the command line. Reads the
// messages, frames them as the window does, and hands them to the sender.

#include "carriedrecord.h"
#include "console.h"
#include "messages.h"
#include "mllp.h"
#include "options.h"
#include "run.h"
#include "stream.h"
#include "tlsstream.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The whole of a file, or of standard input for "-".
bool readInput(const std::string& name, std::string& bytes, std::string& problem)
{
    const bool standardInput = name == "-";
    std::FILE* file = standardInput ? stdin : std::fopen(name.c_str(), "rb");
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    const bool failed = std::ferror(file);
    if (failed)
        problem = std::strerror(errno);
    if (!standardInput)
        std::fclose(file);
    return !failed;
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

    std::vector<std::string> messages;
    const std::vector<std::string> files =
        options.files.empty() ? std::vector<std::string>{"-"} : options.files;
    for (const std::string& name : files) {
        std::string bytes, problem;
        const std::string shownName = name == "-" ? "standard input" : name;
        if (!readInput(name, bytes, problem)) {
            usageError(console, shownName + ": " + problem);
            return Trouble;
        }
        if (options.keepBytes) {
            messages.push_back(std::move(bytes));
            continue;
        }
        SplitMessages split = splitMessages(bytes);
        if (!split.problem.empty()) {
            usageError(console, shownName + ": " + split.problem
                                    + " (--keep-bytes sends a file as it is)");
            return Trouble;
        }
        for (std::string& message : split.messages)
            messages.push_back(std::move(message));
    }
    if (!options.raw)
        for (std::string& message : messages)
            message = WrapMllpFrame(message);

    std::unique_ptr<StreamFactory> streams = std::make_unique<PlainStreams>();
    if (options.tls) {
        TlsSettings settings;
        settings.caFile = options.caFile;
        settings.certFile = options.certFile;
        settings.keyFile = options.keyFile;
        settings.verify = !options.insecure;
        std::string problem, warnings;
        std::unique_ptr<TlsClient> client =
            TlsClient::create(settings, options.host, problem, warnings);
        for (const QString& warning :
             QString::fromStdString(warnings).split('\n', Qt::SkipEmptyParts))
            console.complain("warning: " + warning.toStdString());
        if (options.insecure)
            console.complain("warning: --insecure: the server's certificate is not checked; "
                             "anyone between here and the server can read and change what goes "
                             "over the connection");
        if (!client) {
            console.complain(problem);
            console.flush();
            return Trouble;
        }
        streams = std::move(client);
    }
    // A write to a connection the peer has closed fails as a call, not as a
    // signal that ends the process (the TLS library writes with write()).
    sys::ignoreBrokenPipes();
    return runSender(options, messages, console, *streams);
}
