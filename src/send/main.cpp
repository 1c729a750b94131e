// obrantis-send: the window's exchange from the command line. Reads the
// messages, frames them as the window does, and hands them to the sender.

#include "messages.h"
#include "mllp.h"
#include "options.h"
#include "sender.h"
#include "sendversion.h"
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

class PlainStreams : public StreamFactory {
public:
    std::unique_ptr<Stream> make(socketapi::Socket socket) const override
    {
        return std::make_unique<PlainStream>(std::move(socket));
    }
};

class TlsStreams : public StreamFactory {
public:
    TlsStreams(std::unique_ptr<TlsClient> client, std::string host)
        : client(std::move(client))
        , host(std::move(host))
    {
    }
    std::unique_ptr<Stream> make(socketapi::Socket socket) const override
    {
        return client->open(std::move(socket), host);
    }

private:
    std::unique_ptr<TlsClient> client;
    std::string host;
};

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

int usage(const std::string& problem)
{
    std::fprintf(stderr, "obrantis-send: %s\nTry 'obrantis-send --help' for more.\n",
                 problem.c_str());
    return Trouble;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("obrantis-send");

    const ParsedCommandLine command = parseCommandLine(QCoreApplication::arguments());
    switch (command.outcome) {
    case ParsedCommandLine::Help:
        std::fputs(command.text.c_str(), stdout);
        return AllAccepted;
    case ParsedCommandLine::Version:
        std::printf("obrantis-send %s\n", sendVersion().c_str());
        return AllAccepted;
    case ParsedCommandLine::UsageError:
        return usage(command.text);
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
        if (!readInput(name, bytes, problem))
            return usage(shownName + ": " + problem);
        if (options.keepBytes) {
            messages.push_back(std::move(bytes));
            continue;
        }
        SplitMessages split = splitMessages(bytes);
        if (!split.problem.empty())
            return usage(shownName + ": " + split.problem
                         + " (--keep-bytes sends a file as it is)");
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
        std::unique_ptr<TlsClient> client = TlsClient::create(settings, problem, warnings);
        for (const QString& warning :
             QString::fromStdString(warnings).split('\n', Qt::SkipEmptyParts))
            std::fprintf(stderr, "obrantis-send: warning: %s\n", qPrintable(warning));
        if (options.insecure)
            std::fputs("obrantis-send: warning: --insecure: the server's certificate is not "
                       "checked; anyone between here and the server can read and change what "
                       "goes over the connection\n",
                       stderr);
        if (!client) {
            std::fprintf(stderr, "obrantis-send: %s\n", problem.c_str());
            return Trouble;
        }
        streams = std::make_unique<TlsStreams>(std::move(client), options.host);
    }
    // A write to a connection the peer has closed fails as a call, not as a
    // signal that ends the process (the TLS library writes with write()).
    socketapi::ignoreBrokenPipes();

    Console console;
    console.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    // Talk goes out a line at a time on a terminal, in blocks elsewhere.
    static char errBuffer[1 << 16];
    std::setvbuf(stderr, errBuffer, console.errIsTerminal ? _IOLBF : _IOFBF, sizeof errBuffer);
    return runSender(options, messages, console, *streams);
}
