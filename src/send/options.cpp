#include "options.h"

#include "arguments.h"
#include "charset.h"
#include "checking.h"
#include "inputfiles.h"
#include "tally.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char Description[] =
    R"(Sends HL7 v2 messages to a listener over TCP, each in an MLLP frame (or raw),
and waits for each reply before the next goes. The messages come from the
FILEs in order, or from standard input when there is none or a FILE is "-".

HOST is an IPv4 or IPv6 address or a host name; write an IPv6 address in
brackets: [::1]:6711.

A FILE that is a folder stands for its regular files, in name order.

Standard output carries the replies and nothing else; standard error carries
one status line per message (in a load run only with -v) and a summary.

Exit status:
  0    every reply's MSA-1 is AA or CA (or a code --accept names) and
       acknowledges the message sent
  1    a reply's MSA-1 is another code (AE, AR, CE, CR, ...; with --accept,
       any it does not name), is empty or has no MSA, or the reply is not
       HL7; or its MSA-2 is not the control ID (MSH-10) of the message
       sent; or a second frame follows it; or it fails an --expect; or,
       with --compare, a reply differs, is missing or is extra
  2    a usage error; a connection failure, a timeout or a closed connection
       (with --reconnect, a message lost with its connection); a FILE
       skipped, or a part of one (the lines before its first MSH; a
       capture's bytes between frames, a frame cut off); standard output,
       a file kept or the report not written; a --save-replies DIR that
       holds files already; with --validate, an invalid message (nothing
       is sent)
  130  interrupted (Ctrl+C), 143 ended by SIGTERM: the summary of what was
       done is printed and the report written; a second signal ends at once

With --tls, a failed handshake or a certificate that cannot be trusted is
exit status 2, with the reason.

With --validate, each message is checked as obrantis-validate checks it
(with --profile, --allow, --warn, --hl7-version and --strict as it takes
them) once, before anything is sent; a template as its first sending fills
it. Each finding is a line on standard error, FILE:MESSAGE: PATH: error
102: text, and an invalid message stops the run before it begins (exit
status 2); with --validate=warn, the findings are said and the run goes.)";

// The options, as --help lists them.
struct Declared {
    // Runs side by side: each one's numbers, and their reports added up.
    QCommandLineOption seqStart, merge;
    QCommandLineOption raw, keepBytes, idle, timeout, show, repeat, connections, threads, quiet,
        verbose, rate, duration, uniqueIds, reconnect, report, templated, data, dataOnce, saveSent,
        saveReplies, replace, compare, ignore, expect, accept, validate;
    CheckOptions check;
    TlsOptions tls{TlsSide::Client};

    Declared();
};

Declared::Declared()
    : seqStart("seq-start",
               "Number the run's messages from N in what goes out: ${seq} and ${control} of a "
               "template, the control IDs of --unique-ids (default 1; status lines and kept "
               "files still count from 1). Runs side by side take a range each, so that their "
               "control IDs do not collide.",
               "N", "1")
    , merge("merge",
            "Add up the reports (--report) of runs made elsewhere or at other times, given in "
            "place of HOST:PORT and FILEs: the summary of all as one run's, said to have run "
            "in parallel or in sequence; with --report, the merged report. The exit status is "
            "a run's, from the sum (a run that failed fails it); 2 when a report cannot be "
            "read, is another program's or format's, or its histograms' layout differs.")
    , raw("raw", "Send each message without the MLLP frame; a reply is what "
                 "arrives until the peer is silent for --idle or closes.")
    , keepBytes("keep-bytes", "Send each file as one message, byte for byte, "
                              "without splitting it or changing its line "
                              "breaks.")
    , idle("idle",
           "With --raw, the silence in milliseconds that ends a reply "
           "(default 300).",
           "MS", "300")
    , timeout({"t", "timeout"},
              "Seconds allowed for looking the host up, connecting, and "
              "each message's send and reply (default 10).",
              "SECONDS", "10")
    , show("show",
           "What standard output gets of each reply: marks (control bytes "
           "marked as the window's reply box marks them, a line per segment, "
           "the text in the character set MSH-18 names, else UTF-8 or 8859/1 "
           "as the bytes show), raw (its bytes, frame removed) or none "
           "(default marks).",
           "WHAT", "marks")
    , repeat({"n", "repeat"}, "Send the whole set of messages N times.", "N", "1")
    , connections({"c", "connections"},
                  "Share the rounds among C connections that run at the "
                  "same time, each in order (default 1).",
                  "C", "1")
    , threads("threads",
              "Drive the connections with N threads (default: found as the run goes: one, "
              "or a thread a connection when that raises the rate).",
              "N")
    , quiet({"q", "quiet"}, "No status line per message: errors and the summary only.")
    , verbose({"v", "verbose"}, "A status line per message in a load run too (--repeat above "
                                "1, --duration, or --connections above 1).")
    , rate("rate",
           "Send R messages a second over all connections together, each "
           "at its due time; latencies count from the due time too.",
           "R")
    , duration("duration",
               "Repeat the set of messages until SECONDS have passed (with "
               "--repeat, whichever ends first), then stop cleanly.",
               "SECONDS")
    , uniqueIds("unique-ids", "Give each message sent a control ID (MSH-10) of its own "
                              "and the time of sending (MSH-7).")
    , reconnect("reconnect",
                "A connection the listener closes or resets, or that times out, is made "
                "again (after 100 ms, doubling to 5 s; ten failures in a row give it up) and "
                "the run goes on; the messages lost with it are counted, and fail the run.")
    , report("report",
             "Write a JSON report of the run to FILE when it ends (- for "
             "standard output, instead of the replies).",
             "FILE")
    , templated("template",
                "Read each message as a template: ${seq} (its number in the run), ${now} (the "
                "time of sending), ${control} (a control ID unique within the run), ${uuid}, "
                "${random:N} (N digits), ${data:COLUMN} (from --data); $$ is a dollar sign. "
                "Without it, a message holding ${ goes as it stands, with a warning.")
    , data("data",
           "Fill ${data:COLUMN} from FILE.csv, a CSV file in UTF-8 (a header row naming the "
           "columns): row k for message k, starting again when the rows run out; its values "
           "go out in the character set the template's MSH-18 names.",
           "FILE.csv")
    , dataOnce("data-once", "With --data, end the run with the last row; without -n or "
                            "--duration, one message a row, a single run with its status "
                            "lines.")
    , saveSent("save-sent",
               "Keep each message as it was sent in a file of its own in DIR, as "
               "obrantis-listen --save keeps messages.",
               "DIR")
    , saveReplies("save-replies",
                  "Keep each reply in a file of its own in DIR, named so that the reply to "
                  "message k sorts k-th; a DIR that holds files already is refused.",
                  "DIR")
    , replace("replace",
              "With --save-replies or --save-sent, first remove the files an earlier run kept "
              "in DIR (regular files named as the sender names them; nothing else).")
    , compare("compare",
              "Compare each reply with the reply to the same message in DIR (kept by "
              "--save-replies), field by field; a difference fails the run.",
              "DIR")
    , ignore("ignore",
             "With --compare, leave these paths out (comma-separated, may be given several "
             "times; default MSH-7,MSH-10; '' compares all).",
             "PATHS", "MSH-7,MSH-10")
    , expect("expect",
             "Check every reply: PATH=VALUE, PATH!=VALUE, PATH~REGEX or PATH~*REGEX (no "
             "case), the text decoded as MSH-18 says (may be given several times); VALUE may "
             "name a value of the message sent, MSA-2=${sent:MSH-10}; a path with [*] holds "
             "when one value does (ERR[*]-3.1!=207: none equal). A reply that fails one fails "
             "the run (exit status 1).",
             "CONDITION")
    , accept("accept",
             "The acknowledgement codes (MSA-1) that count as success in this run, in place of "
             "AA and CA (comma-separated, may be given several times): --accept AE for a test "
             "of refusals, --accept AA,AE where either will do.",
             "CODES")
    , validate("validate",
               "Check each message as obrantis-validate does before anything is sent: an "
               "invalid one stops the run (exit status 2), or with =warn is sent all the same.",
               "warn")
{
}

// A number of the option: false when it is given and is not a number above
// 0 and up to highest.
bool positive(const QCommandLineParser& parser, const QCommandLineOption& option, double& value,
              double highest)
{
    bool ok = false;
    value = parser.value(option).toDouble(&ok);
    return !parser.isSet(option) || (ok && std::isfinite(value) && value > 0 && value <= highest);
}

// A duration of the option in seconds (a bare number in unit seconds):
// false when it is given and is not above 0 and up to highest.
bool duration(const QCommandLineParser& parser, const QCommandLineOption& option, double unit,
              double& seconds, double highest)
{
    if (!parser.isSet(option) && parser.value(option).isEmpty())
        return true;
    const std::optional<double> read = durationSeconds(parser.value(option).toStdString(), unit);
    seconds = read.value_or(0);
    return read && seconds > 0 && seconds <= highest;
}

// How the exchange goes: framing, output, time-outs. What is wrong, or
// nothing.
QString readExchange(const QCommandLineParser& parser, const Declared& d, SendOptions& options)
{
    options.raw = parser.isSet(d.raw);
    options.keepBytes = parser.isSet(d.keepBytes);
    options.quiet = parser.isSet(d.quiet);
    options.verbose = parser.isSet(d.verbose);
    options.reportFile = parser.value(d.report).toStdString();
    if (parser.isSet(d.report) && options.reportFile.empty())
        return "--report takes a file name, or - for standard output";
    double idle = 0;
    if (!duration(parser, d.idle, 0.001, idle, 3600) || idle < 0.001)
        return "--idle takes milliseconds from 1 to 3600000 (or 2s, 1m), not '"
               + parser.value(d.idle) + "'";
    options.idleMs = int(std::lround(idle * 1000));
    if (!duration(parser, d.timeout, 1, options.timeoutSeconds, 86400))
        return "--timeout takes seconds above 0, up to 86400 (or 500ms, 2m, 1h), not '"
               + parser.value(d.timeout) + "'";
    const std::optional<Show> shown = showNamed(parser.value(d.show));
    if (!shown)
        return "--show takes marks, raw or none, not '" + parser.value(d.show) + "'";
    options.show = *shown;
    if (options.reportFile == "-")
        options.show = Show::None;
    return {};
}

// How much goes, how fast, over how many connections.
QString readLoad(const QCommandLineParser& parser, const Declared& d, SendOptions& options)
{
    const std::optional<std::int64_t> repeat = wholeNumber(
        parser.value(d.repeat).toStdString(), 1, std::numeric_limits<std::int64_t>::max() / 2);
    if (!repeat)
        return "--repeat takes a whole number from 1 up, not '" + parser.value(d.repeat) + "'";
    options.repeat = *repeat;
    options.repeatGiven = parser.isSet(d.repeat);
    if (!positive(parser, d.rate, options.rate, 1e6))
        return "--rate takes messages a second above 0, up to 1000000, not '" + parser.value(d.rate)
               + "'";
    if (!duration(parser, d.duration, 1, options.durationSeconds, 31 * 86400.0))
        return "--duration takes seconds above 0, up to 31 days (or 90s, 5m, 2h), not '"
               + parser.value(d.duration) + "'";
    // A timed run repeats until its time is up, unless --repeat ends it first.
    if (options.durationSeconds > 0 && !options.repeatGiven)
        options.repeat = std::numeric_limits<std::int64_t>::max() / 2;
    const std::optional<std::int64_t> connections =
        wholeNumber(parser.value(d.connections).toStdString(), 1, 1000);
    if (!connections)
        return "--connections takes a whole number from 1 to 1000, not '"
               + parser.value(d.connections) + "'";
    options.connections = int(*connections);
    if (parser.isSet(d.threads)) {
        const std::optional<std::int64_t> threads =
            wholeNumber(parser.value(d.threads).toStdString(), 1, 64);
        if (!threads)
            return "--threads takes a whole number from 1 to 64, not '" + parser.value(d.threads)
                   + "'";
        options.threads = int(*threads);
    }
    options.uniqueIds = parser.isSet(d.uniqueIds);
    options.reconnect = parser.isSet(d.reconnect);
    const std::optional<std::int64_t> seqStart = wholeNumber(
        parser.value(d.seqStart).toStdString(), 1, std::numeric_limits<std::int64_t>::max() / 4);
    if (!seqStart)
        return "--seq-start takes a whole number from 1 up, not '" + parser.value(d.seqStart) + "'";
    options.seqStart = *seqStart;
    if (options.uniqueIds && options.keepBytes)
        return "--unique-ids changes each message's header, which --keep-bytes keeps";
    return {};
}

QString readTls(const QCommandLineParser& parser, const Declared& d, SendOptions& options)
{
    return d.tls.read(parser, options.tls);
}

// The number of the first line (from 1) that is not well-formed UTF-8; 0
// when every one is.
std::size_t firstLineNotUtf8(std::string_view text)
{
    if (isUtf8(text))
        return 0;
    std::size_t line = 1;
    for (std::size_t at = 0; at < text.size(); ++line) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (!isUtf8(text.substr(at, end - at)))
            return line;
        at = end + 1;
    }
    return line;
}

QString readTemplates(const QCommandLineParser& parser, const Declared& d, SendOptions& options)
{
    options.templated = parser.isSet(d.templated);
    options.dataOnce = parser.isSet(d.dataOnce);
    if (parser.isSet(d.data)) {
        if (!options.templated)
            return "--data fills templates: give --template too";
        InputFile file(parser.value(d.data).toStdString());
        std::string text;
        if (!file.isOpen() || !file.readAll(text))
            return "--data " + parser.value(d.data) + ": " + QString::fromStdString(file.problem());
        // The file is text in UTF-8 (its values go into the template's set):
        // bytes that are not are refused, not guessed at.
        if (const std::size_t line = firstLineNotUtf8(text); line > 0)
            return "--data " + parser.value(d.data) + ": line " + QString::number(line)
                   + " is not UTF-8 text; the file is read as UTF-8 (save it so)";
        std::string problem;
        std::optional<CsvTable> table = readCsv(text, problem);
        if (!table)
            return "--data " + parser.value(d.data) + ": " + QString::fromStdString(problem);
        options.data = std::make_shared<const CsvTable>(std::move(*table));
    } else if (options.dataOnce) {
        return "--data-once goes with --data";
    }
    if (options.templated && options.uniqueIds)
        return "--unique-ids does not go with --template: a template gives each message its "
               "own control ID and time with ${control} and ${now}";
    if (options.templated && options.keepBytes)
        return "--template reads messages, which --keep-bytes does not";
    return {};
}

// What is kept of the run, and the earlier run it is compared with.
QString readKeeping(const QCommandLineParser& parser, const Declared& d, SendOptions& options)
{
    options.saveSent = parser.value(d.saveSent).toStdString();
    options.saveReplies = parser.value(d.saveReplies).toStdString();
    if ((parser.isSet(d.saveSent) && options.saveSent.empty())
        || (parser.isSet(d.saveReplies) && options.saveReplies.empty()))
        return "--save-sent and --save-replies take a folder";
    options.replace = parser.isSet(d.replace);
    if (options.replace && options.saveSent.empty() && options.saveReplies.empty())
        return "--replace goes with --save-replies or --save-sent";
    options.compareFolder = parser.value(d.compare).toStdString();
    if (parser.isSet(d.compare) && options.compareFolder.empty())
        return "--compare takes a folder";
    if (parser.isSet(d.ignore) && options.compareFolder.empty())
        return "--ignore goes with --compare";
    // The paths of every --ignore add up, in place of the default; an empty
    // one adds none, so that --ignore '' alone compares all.
    for (const QString& list : parser.values(d.ignore))
        for (const QString& text : list.split(',', Qt::SkipEmptyParts)) {
            std::string problem;
            const std::optional<IgnoredPath> path =
                parseIgnoredPath(text.trimmed().toStdString(), problem);
            if (!path)
                return "--ignore '" + text + "': " + QString::fromStdString(problem);
            options.ignored.push_back(*path);
        }
    return {};
}

// What every reply must say, and which of its codes count as success.
QString readExpectations(const QCommandLineParser& parser, const Declared& d,
                         SendOptions& options)
{
    for (const QString& text : parser.values(d.expect)) {
        std::string problem;
        std::optional<Expectation> expectation = Expectation::parse(text.toStdString(), problem);
        if (!expectation)
            return "--expect " + QString::fromStdString(problem);
        if (!expectation->undefinedSegments().empty())
            options.warnings += "--expect '" + expectation->text()
                                + "': " + expectation->undefinedSegments() + "\n";
        options.expectations.push_back(std::move(*expectation));
    }
    if (options.expectations.size() > Tally::MostExpectations)
        return "--expect may be given " + QString::number(Tally::MostExpectations)
               + " times at most";
    // The codes of every --accept add up, in either case.
    static const QStringList codes{"AA", "AE", "AR", "CA", "CE", "CR"};
    for (const QString& list : parser.values(d.accept)) {
        const QStringList given = list.split(',', Qt::SkipEmptyParts);
        for (const QString& code : given.isEmpty() ? QStringList{list} : given) {
            if (!codes.contains(code.trimmed().toUpper()))
                return "--accept takes acknowledgement codes: AA, AE, AR, CA, CE or CR, not '"
                       + code + "'";
            options.accepted.push_back(code.trimmed().toUpper().toStdString());
        }
    }
    return {};
}

// --merge: the reports in place of HOST:PORT and FILEs, and no option of
// a run beside --report.
ParsedCommandLine<SendOptions>& readMerge(const QCommandLineParser& parser,
                                          ParsedCommandLine<SendOptions>& parsed)
{
    for (const QString& name : parser.optionNames())
        if (name != "merge" && name != "report")
            return parsed.usageError("--merge adds up reports: "
                                     + QString(name.size() == 1 ? "-" : "--") + name
                                     + " is an option of a run");
    for (const QString& file : parser.positionalArguments())
        parsed.options.mergeReports.push_back(file.toStdString());
    if (parsed.options.mergeReports.empty())
        return parsed.usageError("--merge takes the reports to add up");
    return parsed;
}

} // namespace

std::string acceptedText(const std::vector<std::string>& codes)
{
    std::string text;
    for (std::size_t i = 0; i < codes.size(); ++i)
        text += (i == 0 ? "" : i + 1 == codes.size() ? " or " : ", ") + codes[i];
    return text;
}

// --validate and the check's options, which go with it.
QString readValidation(const QCommandLineParser& parser, const Declared& d, SendOptions& options)
{
    if (!parser.isSet(d.validate)) {
        const QString given = d.check.firstGiven(parser);
        return given.isEmpty() ? QString() : given + " goes with --validate";
    }
    const QString how = parser.value(d.validate);
    if (!how.isEmpty() && how != "warn")
        return "--validate takes nothing or =warn, not '" + how + "'";
    options.warnOnly = how == "warn";
    CheckChoice choice;
    if (const QString wrong = d.check.read(parser, choice); !wrong.isEmpty())
        return wrong;
    std::string problem;
    options.check = makeCheck(choice, problem);
    return options.check ? QString() : QString::fromStdString(problem);
}

ParsedCommandLine<SendOptions> parseSendCommandLine(const QStringList& arguments)
{
    ParsedCommandLine<SendOptions> parsed;
    const Declared d;
    CommandLineParser command("obrantis-send", Description);
    OptionParser& parser = command.parser;
    parser.addOptions({d.raw,      d.keepBytes,   d.idle,      d.timeout,   d.show,
                       d.repeat,   d.connections, d.threads,   d.quiet,     d.verbose,
                       d.rate,     d.duration,    d.uniqueIds, d.reconnect, d.report,
                       d.expect,   d.accept,      d.templated, d.data,      d.dataOnce,
                       d.saveSent, d.saveReplies, d.replace,   d.compare,   d.ignore});
    parser.addOptionalValue(d.validate, "");
    d.check.addTo(parser);
    d.tls.addTo(parser);
    parser.addOptions({d.seqStart, d.merge});
    parser.addPositionalArgument("HOST:PORT", "The listener.");
    parser.addPositionalArgument("FILE", "Files of messages; - for standard input.", "[FILE...]");
    parsed.outcome = command.parse(arguments, parsed.text);
    if (parsed.outcome != CommandOutcome::Run)
        return parsed;

    SendOptions& options = parsed.options;
    // The options' values first: an option that lacks its value takes the
    // next word, and is better said as that option's fault than as an
    // address that is missing.
    for (const auto read : {readExchange, readLoad, readTls, readTemplates, readKeeping,
                            readExpectations, readValidation})
        if (const QString wrong = read(parser, d, options); !wrong.isEmpty())
            return parsed.usageError(wrong);
    if (parser.isSet(d.merge))
        return readMerge(parser, parsed);
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return parsed.usageError("no HOST:PORT given");
    QString problem;
    const std::optional<HostPort> target = parseHostPort(positional.first(), false, 1, problem);
    if (!target)
        return parsed.usageError(problem);
    options.host = target->host;
    options.port = target->port;
    for (const QString& file : positional.mid(1))
        options.files.push_back(file.toStdString());
    return parsed;
}
