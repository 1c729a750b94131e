#include "commandline.h"

#include "arguments.h"
#include "carriedrecord.h"
#include "systemseam.h"
#include "charset.h"
#include "units.h"
#include "valuetest.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The argument that named the option: "--bogus" (or "--bogus=1") for
// bogus; a short option given among others ("-qz") as "-z".
QString typedAs(const QString& name, const QStringList& arguments)
{
    for (const QString& argument : arguments.mid(1)) {
        if (argument == "--")
            break;
        const QString named = argument.section('=', 0, 0);
        if (named == "--" + name || named == "-" + name)
            return named;
    }
    return (name.size() == 1 ? "-" : "--") + name;
}

const QCommandLineOption* optionNamed(const QString& name, const QList<QCommandLineOption>& options)
{
    for (const QCommandLineOption& option : options)
        if (option.names().contains(name))
            return &option;
    return nullptr;
}

bool takesValue(const QString& name, const QList<QCommandLineOption>& options)
{
    const QCommandLineOption* option = optionNamed(name, options);
    return option && !option->valueName().isEmpty();
}

// The edits (a letter added, left out, changed, or two swapped) that make
// one name of the other.
qsizetype editsBetween(const QString& a, const QString& b)
{
    std::vector<std::vector<qsizetype>> d(a.size() + 1, std::vector<qsizetype>(b.size() + 1));
    for (qsizetype i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (qsizetype j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (qsizetype i = 1; i <= a.size(); ++i)
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype changed = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The long option a mistyped name most likely meant: the one it begins;
// among several it begins ("dat" of data and data-once), or when it
// begins none, the one a few edits away (a third of its letters, one at
// least) and nearer than any other. Nothing when none is that close, or
// two are. Options hidden from --help are never offered.
QString closestName(const QString& typed, const QList<QCommandLineOption>& options)
{
    const QString name = typed.toLower();
    QStringList names, beginning;
    for (const QCommandLineOption& option : options)
        if (!(option.flags() & QCommandLineOption::HiddenFromHelp))
            for (const QString& each : option.names())
                if (each.size() > 1) {
                    names << each;
                    if (name.size() > 1 && each.startsWith(name))
                        beginning << each;
                }
    if (beginning.size() == 1)
        return beginning.first();
    qsizetype best = std::max<qsizetype>(1, name.size() / 3) + 1;
    QString found;
    bool tied = false;
    for (const QString& each : beginning.isEmpty() ? names : beginning) {
        const qsizetype edits = editsBetween(name, each);
        if (edits < best) {
            best = edits;
            found = each;
            tied = false;
        } else if (edits == best && !found.isEmpty()) {
            tied = true;
        }
    }
    return tied ? QString() : found;
}

QString didYouMean(const QString& typed, const QList<QCommandLineOption>& options)
{
    const QString close = closestName(typed, options);
    return close.isEmpty() ? QString() : ": did you mean --" + close + "?";
}

// Whether a word after one dash reads as a long option's name: letters and
// dashes, and not only letters of options that take no value ("-qv").
bool looksLikeLongName(const QString& word, const QList<QCommandLineOption>& options)
{
    if (word.size() < 2 || !word[0].isLower())
        return false;
    bool onlySwitches = true;
    for (const QChar c : word) {
        if (!c.isLower() && c != '-')
            return false;
        const QCommandLineOption* option = optionNamed(c, options);
        onlySwitches = onlySwitches && option && option->valueName().isEmpty();
    }
    return !onlySwitches;
}

// A long option's name after one dash, which the compacted mode would read
// as letters ("-data" as -d -a -t -a) or as a letter and its value
// ("-timeout" as -t imeout): what is wrong, or nothing. The values of
// options are passed over, as the parser takes them.
QString oneDashLongName(const QStringList& arguments, const QList<QCommandLineOption>& options)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--")
            break;
        if (!argument.startsWith('-') || argument == "-")
            continue;
        const QString typed = argument.section('=', 0, 0);
        if (argument.startsWith("--") || typed.size() == 2) {
            if (!argument.contains('=')
                && takesValue(typed.mid(typed.startsWith("--") ? 2 : 1), options))
                ++i;
            continue;
        }
        const QString word = typed.mid(1);
        if (looksLikeLongName(word, options)) {
            if (optionNamed(word, options))
                return typed + ": did you mean --" + word + "?";
            const QString close = didYouMean(word, options);
            if (!close.isEmpty() || !optionNamed(word.left(1), options))
                return "unknown option '" + typed + "'" + close;
        }
        // Short options together: the last may take the next argument as
        // its value.
        for (qsizetype at = 1; at < argument.size(); ++at)
            if (const QCommandLineOption* option = optionNamed(argument[at], options);
                !option || !option->valueName().isEmpty()) {
                i += option && at + 1 == argument.size() ? 1 : 0;
                break;
            }
    }
    return {};
}

// What the parser found wrong, in the programs' own words.
QString parseProblem(const OptionParser& parser, const QStringList& arguments)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        // The option as it was typed, dashes and all, not Qt's bare name.
        const QString typed = typedAs(unknown.first(), arguments);
        return "unknown option '" + typed + "'"
               + (unknown.first().size() > 1 ? didYouMean(unknown.first(), parser.declared())
                                             : QString());
    }
    // "Missing value after '--show'.", as the programs' other messages say
    // things.
    QString text = parser.errorText();
    if (text.endsWith('.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

bool OptionParser::addOption(const QCommandLineOption& option)
{
    options << option;
    return QCommandLineParser::addOption(option);
}

bool OptionParser::addOptions(const QList<QCommandLineOption>& added)
{
    options << added;
    return QCommandLineParser::addOptions(added);
}

bool OptionParser::addOptionalValue(const QCommandLineOption& option, const QString& absent)
{
    optionalValues.append({option, absent});
    return addOption(option);
}

QStringList OptionParser::withOptionalValues(const QStringList& arguments) const
{
    QStringList given = arguments;
    for (qsizetype i = 1; i < given.size() && given[i] != "--"; ++i)
        for (const auto& [option, absent] : optionalValues)
            for (const QString& name : option.names())
                if (name.size() > 1 && given[i] == "--" + name)
                    given[i] += "=" + absent;
    return given;
}

QString OptionParser::helpWithOptionalValues(QString text) const
{
    // "--validate <reject>" and "--validate[=reject]" are as long: the
    // columns of the help stay.
    for (const auto& [option, absent] : optionalValues)
        for (const QString& name : option.names())
            text.replace("--" + name + " <" + option.valueName() + ">",
                         "--" + name + "[=" + option.valueName() + "]");
    return text;
}

CommandLineParser::CommandLineParser(const char* program, const char* description)
    : program(program)
{
    parser.setApplicationDescription(description);
    // Short options together, values joined ("-qn5"): a long option's name
    // after one dash is caught before this mode reads it.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions({help, version});
}

CommandOutcome CommandLineParser::parse(const QStringList& typed, std::string& text)
{
    const QStringList arguments = parser.withOptionalValues(typed);
    QString wrong = oneDashLongName(arguments, parser.declared());
    if (wrong.isEmpty() && !parser.parse(arguments))
        wrong = parseProblem(parser, arguments);
    if (!wrong.isEmpty()) {
        text = wrong.toStdString();
        return CommandOutcome::UsageError;
    }
    if (parser.isSet(help)) {
        // The usage line names the program, not the path it was run by.
        text = parser
                   .helpWithOptionalValues(
                       QString::fromStdString(helpTextOf(parser, arguments, program)))
                   .toStdString();
        return CommandOutcome::Help;
    }
    if (parser.isSet(version))
        return CommandOutcome::Version;
    return CommandOutcome::Run;
}

Console& openConsole(const char* program, TalkBuffering buffering, const sys::Result& held)
{
    const bool errIsTerminal = sys::isTerminal(sys::StandardError);
    static char errBuffer[1 << 16];
    const bool lines = buffering == TalkBuffering::Lines || errIsTerminal;
    // Before any output, on a stream of the C library's own: it cannot fail.
    (void)std::setvbuf(stderr, errBuffer, lines ? _IOLBF : _IOFBF, sizeof errBuffer);
    static std::unique_ptr<Console> console;
    console = std::make_unique<Console>(program, stdout, stderr, errIsTerminal);
    // A regular expression that cannot be decided on a value says so here.
    setUndecidedReport([](const std::string& text) { console->warn(text); });
    if (!held.done())
        console->complain("warning: cannot hold the closed standard handles: "
                          + sys::errorText(held.error));
    return *console;
}

std::optional<int> answerWithoutRunning(CommandOutcome outcome, const std::string& text,
                                        const char* program, Console& console)
{
    switch (outcome) {
    case CommandOutcome::Help:
    case CommandOutcome::Version: {
        const std::string shown = outcome == CommandOutcome::Help
                                      ? text
                                      : std::string(program) + " " + programVersion() + "\n";
        std::string problem;
        if (!console.show(shown, Show::Raw, problem))
            console.complain("cannot write to standard output: " + problem);
        return console.finish(Success);
    }
    case CommandOutcome::UsageError:
        usageError(console, text);
        return console.finish(Trouble);
    case CommandOutcome::Run:
        break;
    }
    if (const sys::Result ignored = sys::ignoreBrokenPipes(); !ignored.done()) {
        console.complain("cannot ignore broken pipes: " + sys::errorText(ignored.error));
        return console.finish(Trouble);
    }
    return std::nullopt;
}

QString readCharsetAndLimit(const QCommandLineParser& parser, const QCommandLineOption& charset,
                            const QCommandLineOption& maxBytes, std::string& charsetName,
                            std::size_t& limit)
{
    std::string problem;
    if (parser.isSet(charset)) {
        charsetName = parser.value(charset).toStdString();
        if (!Utf8Converter::open(charsetName, problem))
            return "--charset: " + QString::fromStdString(problem);
    }
    const std::optional<std::int64_t> bytes = byteSize(parser.value(maxBytes).toStdString());
    if (!bytes || *bytes < 16)
        return "--max-bytes takes a size of at least 16 bytes, not '" + parser.value(maxBytes)
               + "'";
    limit = std::size_t(*bytes);
    return {};
}
