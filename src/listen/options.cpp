#include "options.h"

#include "arguments.h"

#include <QCommandLineParser>

#include <cmath>

namespace {

const char Description[] =
    R"(Listens for HL7 v2 messages in MLLP frames, answers each with an
acknowledgement built from its own header, and prints it. Serves any number
of connections at once, several messages on each.

Without HOST, listens on PORT of every address of the machine (IPv4 and
IPv6); port 0 lets the system choose. The first lines on standard error name
each address and port listened on.

Standard output carries the messages and nothing else; standard error
carries a status line per message and connection, and a summary at the end.

Faults on purpose (--fault N:WHAT, given as often as needed; the first that
applies wins): AE or AR (answered so, with an ERR segment), silence (no
answer, the connection stays open), close (closed in order, no answer),
reset (closed with a reset), split (the answer in two writes, 200 ms apart).

Runs until SIGINT or SIGTERM, or --count messages: then it stops taking
connections, finishes every message already received whole, prints the
summary and exits 0. Exit status 2: a usage error, or it cannot listen.)";

struct Declared {
    QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
    QCommandLineOption version{"version", "Show the version and exit."};
    QCommandLineOption show{"show",
                            "What standard output gets of each message: marks (as the "
                            "window's reply box shows text), raw (its bytes, frame removed) "
                            "or none (default marks).",
                            "WHAT", "marks"};
    QCommandLineOption quiet{{"q", "quiet"},
                             "No line per message or connection: errors and the summary only."};
    QCommandLineOption count{"count", "Exit after answering the Nth message.", "N"};
    QCommandLineOption ack{"ack", "Answer every message with CODE: AA, AE or AR (default AA).",
                           "CODE", "AA"};
    QCommandLineOption fault{"fault",
                             "Every Nth message gets WHAT instead of the usual answer: AE, AR, "
                             "silence, close, reset or split.",
                             "N:WHAT"};
    QCommandLineOption delay{"delay",
                             "Wait MS milliseconds (or a random time from MIN to MAX) before "
                             "each answer, holding up no other connection.",
                             "MS|MIN-MAX"};
    QCommandLineOption save{"save",
                            "Write each message to a file of its own in DIR before its answer "
                            "goes.",
                            "DIR"};
    QCommandLineOption sync{"sync", "With --save, flush each file and DIR to the disk before the "
                                    "answer goes."};
    QCommandLineOption tls{"tls", "Serve MLLP inside TLS (1.2 or later); needs --cert."};
    QCommandLineOption cert{"cert", "With --tls, the server's certificate (PEM).", "FILE"};
    QCommandLineOption key{"key",
                           "The key of the certificate (PEM, not encrypted), when it is not in "
                           "the --cert file.",
                           "FILE"};
    QCommandLineOption ca{"ca",
                          "With --tls, require a client certificate issued by the authorities "
                          "in FILE (PEM).",
                          "FILE"};
    QCommandLineOption maxBytes{"max-bytes",
                                "The largest message taken, in bytes (default 16777216); a "
                                "larger one is answered AR, or its connection closed.",
                                "N", "16777216"};
    QCommandLineOption idleTimeout{
        "idle-timeout", "Close connections silent for SECONDS (default: never).", "SECONDS"};
};

QString readFaults(const QStringList& given, ListenOptions& options)
{
    static const std::pair<const char*, Fault::Kind> kinds[] = {
        {"AE", Fault::AE},       {"AR", Fault::AR},       {"silence", Fault::Silence},
        {"close", Fault::Close}, {"reset", Fault::Reset}, {"split", Fault::Split}};
    for (const QString& text : given) {
        const qsizetype colon = text.indexOf(':');
        Fault fault;
        bool known = false;
        for (const auto& [name, kind] : kinds)
            if (colon > 0 && text.mid(colon + 1) == name) {
                fault.kind = kind;
                known = true;
            }
        if (!known || !wholeNumber(text.left(colon), 1, 1000000000, fault.every))
            return "--fault takes N:WHAT, N a whole number from 1 and WHAT one of AE, AR, "
                   "silence, close, reset, split; not '"
                   + text + "'";
        options.faults.push_back(fault);
    }
    return {};
}

QString readDelay(const QString& text, ListenOptions& options)
{
    if (text.isEmpty())
        return {};
    const QStringList range = text.split('-');
    std::int64_t low = 0;
    std::int64_t high = 0;
    if (range.size() > 2 || !wholeNumber(range.first(), 0, 3600000, low)
        || !wholeNumber(range.last(), 0, 3600000, high) || high < low)
        return "--delay takes milliseconds MS or a range MIN-MAX, each up to 3600000, not '" + text
               + "'";
    options.delayMinMs = int(low);
    options.delayMaxMs = int(high);
    return {};
}

QString readAnswers(const QCommandLineParser& parser, const Declared& d, ListenOptions& options)
{
    const std::optional<Show> shown = showNamed(parser.value(d.show));
    if (!shown)
        return "--show takes marks, raw or none, not '" + parser.value(d.show) + "'";
    options.show = *shown;
    options.quiet = parser.isSet(d.quiet);
    if (parser.isSet(d.count)
        && !wholeNumber(parser.value(d.count), 1, INT64_MAX / 2, options.count))
        return "--count takes a whole number from 1 up, not '" + parser.value(d.count) + "'";
    const QString code = parser.value(d.ack);
    if (code == "AA")
        options.ack = AckCode::Accept;
    else if (code == "AE")
        options.ack = AckCode::Error;
    else if (code == "AR")
        options.ack = AckCode::Reject;
    else
        return "--ack takes AA, AE or AR, not '" + code + "'";
    if (const QString wrong = readFaults(parser.values(d.fault), options); !wrong.isEmpty())
        return wrong;
    return readDelay(parser.value(d.delay), options);
}

QString readKeeping(const QCommandLineParser& parser, const Declared& d, ListenOptions& options)
{
    options.saveFolder = parser.value(d.save).toStdString();
    if (parser.isSet(d.save) && options.saveFolder.empty())
        return "--save takes a folder";
    options.sync = parser.isSet(d.sync);
    if (options.sync && options.saveFolder.empty())
        return "--sync goes with --save";
    std::int64_t bytes = 0;
    if (!wholeNumber(parser.value(d.maxBytes), 1, std::int64_t(1) << 40, bytes))
        return "--max-bytes takes a whole number of bytes from 1 up, not '"
               + parser.value(d.maxBytes) + "'";
    options.maxBytes = std::size_t(bytes);
    if (parser.isSet(d.idleTimeout)) {
        bool ok = false;
        options.idleTimeoutSeconds = parser.value(d.idleTimeout).toDouble(&ok);
        if (!ok || !std::isfinite(options.idleTimeoutSeconds) || options.idleTimeoutSeconds <= 0
            || options.idleTimeoutSeconds > 31 * 86400.0)
            return "--idle-timeout takes seconds above 0, up to 31 days, not '"
                   + parser.value(d.idleTimeout) + "'";
    }
    return {};
}

QString readTls(const QCommandLineParser& parser, const Declared& d, ListenOptions& options)
{
    options.tls = parser.isSet(d.tls);
    options.certFile = parser.value(d.cert).toStdString();
    options.keyFile = parser.value(d.key).toStdString();
    options.caFile = parser.value(d.ca).toStdString();
    if (!options.tls) {
        for (const QCommandLineOption* tlsOnly : {&d.cert, &d.key, &d.ca})
            if (parser.isSet(*tlsOnly))
                return "--" + tlsOnly->names().first() + " goes with --tls";
        return {};
    }
    if (options.certFile.empty())
        return "--tls needs the server's certificate: --cert FILE";
    return {};
}

} // namespace

const Fault* ListenOptions::faultFor(std::int64_t number) const
{
    for (const Fault& fault : faults)
        if (number % fault.every == 0)
            return &fault;
    return nullptr;
}

ParsedListenCommandLine parseListenCommandLine(const QStringList& arguments)
{
    ParsedListenCommandLine parsed;
    const Declared d;
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    parser.addOptions({d.help, d.version, d.show, d.quiet, d.count, d.ack, d.fault, d.delay, d.save,
                       d.sync, d.tls, d.cert, d.key, d.ca, d.maxBytes, d.idleTimeout});
    parser.addPositionalArgument("[HOST:]PORT", "Where to listen: PORT of every address, or of "
                                                "HOST only.");
    const auto usageError = [&](const QString& what) {
        parsed.outcome = ParsedListenCommandLine::UsageError;
        parsed.text = what.toStdString();
        return parsed;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(d.help)) {
        parsed.outcome = ParsedListenCommandLine::Help;
        parsed.text = helpTextOf(parser, arguments, "obrantis-listen");
        return parsed;
    }
    if (parser.isSet(d.version)) {
        parsed.outcome = ParsedListenCommandLine::Version;
        return parsed;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usageError(positional.isEmpty() ? "no PORT given" : "one [HOST:]PORT only");
    QString problem;
    const std::optional<HostPort> where = parseHostPort(positional.first(), true, 0, problem);
    if (!where)
        return usageError(problem);
    ListenOptions& options = parsed.options;
    options.host = where->host;
    options.port = where->port;
    for (const auto read : {readAnswers, readKeeping, readTls})
        if (const QString wrong = read(parser, d, options); !wrong.isEmpty())
            return usageError(wrong);
    return parsed;
}
