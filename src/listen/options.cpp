#include "options.h"

#include "arguments.h"
#include "checking.h"
#include "inputfiles.h"
#include "rules.h"

#include <QCommandLineParser>

#include <algorithm>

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
A fault goes before the rules.

Rules (--rule RULE, --rules FILE) answer by what a message says: the first
whose conditions all hold decides. A rule is CONDITIONS ACTION [times N]:
conditions PATH=VALUE, PATH!=VALUE, PATH~REGEX, PATH~*REGEX (without regard
to case) or *, separated by commas, compared with the text decoded as
MSH-18 says (or as obrantis-inspect guesses); a path with [*] or
[condition] (OBX[*]-3.2=Potassium, OBX[3.1=K]-5~^6) holds when one value it
chooses does, != when none is equal;
actions AA, AE or AR [TEXT], reply FILE (an HL7 template: ${PATH}, ${now},
${control}, ${seq}, $$), fault silence|close|reset|split, or delay MS|MIN-MAX
(then the next rule that matches decides). A message no rule decides gets
the usual answer.

With --validate, each message is checked as obrantis-validate checks it
(with --profile, --allow, --warn, --hl7-version and --strict as it takes
them), after the faults and before the rules, whose conditions may be valid
or invalid. An invalid message that no rule decides is answered AE (CE in
enhanced mode), or AR (CR) with --validate=reject, with an ERR segment a
finding (ERR-2 where, ERR-3 its code of HL7 table 0357, ERR-4 E or W, ERR-8
what), up to --max-errors; before v2.5, one ERR with an ERR-1 a finding. It
is kept with --save all the same.

Runs until SIGINT or SIGTERM, or --stop-after N messages: then it stops
taking connections, finishes every message already received whole, prints
the summary and exits 0. A second SIGINT or SIGTERM ends it at once (exit
status 130 or 143). Exit status 2: a usage error, it cannot listen, or
standard output cannot be written (a reader that goes away is no failure).)";

struct Declared {
    QCommandLineOption show{"show",
                            "What standard output gets of each message: marks (control "
                            "bytes marked as the window's reply box marks them, the text in "
                            "the character set MSH-18 names, else UTF-8 or 8859/1 as the "
                            "bytes show), raw (its bytes, frame removed) or none (default "
                            "marks).",
                            "WHAT", "marks"};
    QCommandLineOption quiet{{"q", "quiet"},
                             "No line per message or connection: errors and the summary only."};
    QCommandLineOption stopAfter{"stop-after",
                                 "Stop after the Nth message has its answer (or has it withheld, "
                                 "as MSH-15 or a fault asks), and exit 0.",
                                 "N"};
    // --stop-after's old name, kept for a release and not shown: inspect's
    // --count counts, and this one stops.
    QCommandLineOption oldCount = [] {
        QCommandLineOption option("count", "The old name of --stop-after.", "N");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        return option;
    }();
    QCommandLineOption ack{"ack", "Answer every message with CODE: AA, AE or AR (default AA).",
                           "CODE", "AA"};
    QCommandLineOption fault{"fault",
                             "Every Nth message gets WHAT instead of the usual answer: AE, AR, "
                             "silence, close, reset or split.",
                             "N:WHAT"};
    QCommandLineOption rule{"rule",
                            "Answer by RULE: CONDITIONS ACTION [times N] (may be given several "
                            "times; see the manual).",
                            "RULE"};
    QCommandLineOption rules{"rules",
                             "Read the rules from FILE, one a line; a '#' after white space "
                             "begins a comment.",
                             "FILE"};
    QCommandLineOption checkRules{"check-rules",
                                  "Print which rule decides for each message of the FILEs "
                                  "given instead of an address (none or -: standard input), "
                                  "and its answer; do not listen. A condition on a segment "
                                  "no HL7 version defines (no Z-segment) is an error here, "
                                  "and a warning when listening."};
    QCommandLineOption with{"with",
                            "With --check-rules, check the messages of FILE (- for standard "
                            "input) and show beneath each line the answer that would go, "
                            "filled in, as --show marks shows a message.",
                            "FILE"};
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
    QCommandLineOption maxBytes{"max-bytes",
                                "The largest message taken, in bytes (default 16777216); a "
                                "larger one is answered AR, or its connection closed.",
                                "N", "16777216"};
    QCommandLineOption maxConnections{
        "max-connections",
        "Serve at most N connections at once (default 10000); a connection past them is "
        "closed as soon as it is taken.",
        "N", "10000"};
    QCommandLineOption idleTimeout{
        "idle-timeout", "Close connections silent for SECONDS (default: never).", "SECONDS"};
    QCommandLineOption validate{"validate",
                                "Check each message as obrantis-validate does: an invalid one "
                                "is answered AE with its findings in ERR segments, or AR with "
                                "=reject.",
                                "reject"};
    QCommandLineOption maxErrors{"max-errors",
                                 "With --validate, at most N ERR segments an answer (default "
                                 "10).",
                                 "N", "10"};
    CheckOptions check;
    TlsOptions tls{TlsSide::Server};
};

// The faults by the names --fault takes.
constexpr std::pair<const char*, Fault::Kind> FaultKinds[] = {
    {"AE", Fault::AE},       {"AR", Fault::AR},       {"silence", Fault::Silence},
    {"close", Fault::Close}, {"reset", Fault::Reset}, {"split", Fault::Split}};

QString readFaults(const QStringList& given, ListenOptions& options)
{
    for (const QString& text : given) {
        const qsizetype colon = text.indexOf(':');
        Fault fault;
        bool known = false;
        for (const auto& [name, kind] : FaultKinds)
            if (colon > 0 && text.mid(colon + 1).compare(name, Qt::CaseInsensitive) == 0) {
                fault.kind = kind;
                known = true;
            }
        const std::optional<std::int64_t> every =
            wholeNumber(text.left(colon).toStdString(), 1, 1000000000);
        if (!known || !every)
            return "--fault takes N:WHAT, N a whole number from 1 and WHAT one of AE, AR, "
                   "silence, close, reset, split; not '"
                   + text + "'";
        fault.every = *every;
        options.faults.push_back(fault);
    }
    return {};
}

QString readDelay(const QString& text, ListenOptions& options)
{
    if (text.isEmpty())
        return {};
    if (!delayRange(text.toStdString(), options.delayMinMs, options.delayMaxMs))
        return "--delay takes milliseconds MS or a range MIN-MAX (or 2s, 1s-3s), each up to "
               "3600000 ms, not '"
               + text + "'";
    return {};
}

QString readAnswers(const QCommandLineParser& parser, const Declared& d, ListenOptions& options)
{
    const std::optional<Show> shown = showNamed(parser.value(d.show));
    if (!shown)
        return "--show takes marks, raw or none, not '" + parser.value(d.show) + "'";
    options.show = *shown;
    options.quiet = parser.isSet(d.quiet);
    if (parser.isSet(d.stopAfter) && parser.isSet(d.oldCount))
        return "--count is the old name of --stop-after: give one of them";
    const QCommandLineOption& stop = parser.isSet(d.oldCount) ? d.oldCount : d.stopAfter;
    if (parser.isSet(stop)) {
        const std::optional<std::int64_t> count =
            wholeNumber(parser.value(stop).toStdString(), 1, INT64_MAX / 2);
        if (!count)
            return "--" + stop.names().first() + " takes a whole number from 1 up, not '"
                   + parser.value(stop) + "'";
        options.stopAfter = *count;
        if (&stop == &d.oldCount)
            options.warnings += "--count is the old name of --stop-after, and will go: say "
                                "--stop-after " + parser.value(stop).toStdString() + "\n";
    }
    const QString code = parser.value(d.ack);
    const std::optional<AckCode> named = ackCodeNamed(code.toUpper().toStdString());
    if (!named)
        return "--ack takes AA, AE or AR, not '" + code + "'";
    options.ack = *named;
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
    const std::optional<std::int64_t> bytes = byteSize(parser.value(d.maxBytes).toStdString());
    if (!bytes || *bytes < 1 || *bytes > std::int64_t(1) << 40)
        return "--max-bytes takes a whole number of bytes from 1 up (or 64KiB, 10M, 1GiB), not '"
               + parser.value(d.maxBytes) + "'";
    options.maxBytes = std::size_t(*bytes);
    const std::optional<std::int64_t> connections =
        wholeNumber(parser.value(d.maxConnections).toStdString(), 1, 10000000);
    if (!connections)
        return "--max-connections takes a whole number from 1 to 10000000, not '"
               + parser.value(d.maxConnections) + "'";
    options.maxConnections = *connections;
    if (parser.isSet(d.idleTimeout)) {
        options.idleTimeoutSeconds =
            durationSeconds(parser.value(d.idleTimeout).toStdString(), 1).value_or(0);
        if (options.idleTimeoutSeconds <= 0 || options.idleTimeoutSeconds > 31 * 86400.0)
            return "--idle-timeout takes seconds above 0, up to 31 days (or 90s, 5m, 2h), not '"
                   + parser.value(d.idleTimeout) + "'";
    }
    return {};
}

// A file's whole bytes: a rules file's, or a reply template's.
bool readWholeFile(const std::string& path, std::string& bytes, std::string& problem)
{
    InputFile file(path);
    if (!file.isOpen() || !file.readAll(bytes)) {
        problem = file.problem();
        return false;
    }
    return true;
}

// The folder a file's relative names are read from: the one it is in.
std::string folderOf(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, std::max<std::size_t>(slash, 1));
}

QString readRules(const QCommandLineParser& parser, const Declared& d, ListenOptions& options)
{
    auto rules = std::make_shared<Rules>();
    std::string problem;
    // In the order of the command line, --rule and --rules as they come: a
    // catch-all file after a --rule is tried after it.
    const QStringList ruleTexts = parser.values(d.rule);
    const QStringList files = parser.values(d.rules);
    qsizetype nextRule = 0;
    qsizetype nextFile = 0;
    for (const QString& option : parser.optionNames()) {
        if (d.rule.names().contains(option) && nextRule < ruleTexts.size()) {
            const int number = int(++nextRule);
            if (!rules->addRule(ruleTexts[number - 1].toStdString(), number, readWholeFile, problem))
                return QString::fromStdString(problem);
        } else if (d.rules.names().contains(option) && nextFile < files.size()) {
            const QString& name = files[nextFile++];
            const std::string file = name.toStdString();
            std::string text;
            if (!readWholeFile(file, text, problem))
                return "--rules " + name + ": " + QString::fromStdString(problem);
            if (!rules->addFile(text, file, folderOf(file), readWholeFile, problem))
                return QString::fromStdString(problem);
        }
    }
    if (!rules->empty())
        options.rules = std::move(rules);
    options.checkRules = parser.isSet(d.checkRules);
    if (parser.isSet(d.with) && !options.checkRules)
        return "--with goes with --check-rules";
    return {};
}

// After the rules: a rule that asks for valid or invalid goes with
// --validate.
QString readValidation(const QCommandLineParser& parser, const Declared& d, ListenOptions& options)
{
    if (!parser.isSet(d.validate)) {
        QString given = d.check.firstGiven(parser);
        if (given.isEmpty() && parser.isSet(d.maxErrors))
            given = "--max-errors";
        if (options.rules && given.isEmpty())
            for (const Rule& rule : options.rules->list())
                if (rule.validity != Validity::Any)
                    return QString::fromStdString(rule.where)
                           + ": valid and invalid go with --validate";
        return given.isEmpty() ? QString() : given + " goes with --validate";
    }
    const QString how = parser.value(d.validate);
    if (!how.isEmpty() && how != "reject")
        return "--validate takes nothing or =reject, not '" + how + "'";
    options.rejectInvalid = how == "reject";
    const std::optional<std::int64_t> most =
        wholeNumber(parser.value(d.maxErrors).toStdString(), 1, 1000);
    if (!most)
        return "--max-errors takes a whole number from 1 to 1000, not '" + parser.value(d.maxErrors)
               + "'";
    options.maxErrors = std::size_t(*most);
    CheckChoice choice;
    if (const QString wrong = d.check.read(parser, choice); !wrong.isEmpty())
        return wrong;
    std::string problem;
    options.check = makeCheck(choice, problem);
    return options.check ? QString() : QString::fromStdString(problem);
}

QString readTls(const QCommandLineParser& parser, const Declared& d, ListenOptions& options)
{
    return d.tls.read(parser, options.tls);
}

} // namespace

std::string Fault::text() const
{
    for (const auto& [name, named] : FaultKinds)
        if (named == kind)
            return std::to_string(every) + ":" + name;
    return std::to_string(every);
}

const Fault* ListenOptions::faultFor(std::int64_t number) const
{
    for (const Fault& fault : faults)
        if (number % fault.every == 0)
            return &fault;
    return nullptr;
}

ParsedCommandLine<ListenOptions> parseListenCommandLine(const QStringList& arguments)
{
    ParsedCommandLine<ListenOptions> parsed;
    const Declared d;
    CommandLineParser command("obrantis-listen", Description);
    OptionParser& parser = command.parser;
    parser.addOptions({d.show, d.quiet, d.stopAfter, d.oldCount, d.ack, d.fault, d.rule, d.rules,
                       d.checkRules, d.with, d.delay, d.save, d.sync, d.maxBytes,
                       d.maxConnections, d.idleTimeout});
    parser.addOptionalValue(d.validate, "");
    parser.addOption(d.maxErrors);
    d.check.addTo(parser);
    d.tls.addTo(parser);
    parser.addPositionalArgument("[HOST:]PORT", "Where to listen: PORT of every address, or of "
                                                "HOST only.");
    parsed.outcome = command.parse(arguments, parsed.text);
    if (parsed.outcome != CommandOutcome::Run)
        return parsed;
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(d.checkRules)) {
        // No file at all: the messages come on standard input, as for "-".
        const QStringList previewed = parser.values(d.with);
        for (const QString& file :
             positional.isEmpty() && previewed.isEmpty() ? QStringList{"-"} : positional)
            parsed.options.checkFiles.push_back({file.toStdString(), false});
        for (const QString& file : previewed)
            parsed.options.checkFiles.push_back({file.toStdString(), true});
        for (const auto read : {readAnswers, readKeeping, readRules, readValidation})
            if (const QString wrong = read(parser, d, parsed.options); !wrong.isEmpty())
                return parsed.usageError(wrong);
        return parsed;
    }
    // The options' values first: one that lacks its value takes the address
    // as it, and is better said as its own fault.
    for (const auto read : {readAnswers, readKeeping, readRules, readValidation, readTls})
        if (const QString wrong = read(parser, d, parsed.options); !wrong.isEmpty())
            return parsed.usageError(wrong);
    if (positional.size() != 1)
        return parsed.usageError(positional.isEmpty() ? "no PORT given" : "one [HOST:]PORT only");
    QString problem;
    const std::optional<HostPort> where = parseHostPort(positional.first(), true, 0, problem);
    if (!where)
        return parsed.usageError(problem);
    parsed.options.host = where->host;
    parsed.options.port = where->port;
    return parsed;
}
