#pragma once

// The shape of a command-line program: its command line read with
// QCommandLineParser into a parsed form, --help and --version answered,
// a usage error said, and only then the run. Each program's main() is
// commandLineMain() with its own parse and run.
//
// Short options may go together and take their values joined ("-qn5"), as
// QCommandLineParser's compacted mode reads them; a word that is a long
// option's name after one dash ("-data") is refused before that mode can
// read it as letters, and a name that is no option's is said with the one
// it is close to.

#include "console.h"
#include "exitstatus.h"
#include "systemseam.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <optional>
#include <string>
#include <utility>

enum class CommandOutcome { Run, Help, Version, UsageError };

// What a program's parse gives back: its options when it is to run, or the
// help text, or what is wrong with the command line.
template <class Options> struct ParsedCommandLine {
    CommandOutcome outcome = CommandOutcome::Run;
    Options options;
    std::string text;

    ParsedCommandLine& usageError(const QString& what)
    {
        outcome = CommandOutcome::UsageError;
        text = what.toStdString();
        return *this;
    }
};

// A QCommandLineParser that keeps the options it is given, so that a word
// that names none can be told from one that does, and matched with the
// nearest. Options are added through it: added through a reference to the
// QCommandLineParser beneath, they would be read but not known here.
// --charset NAME (a set the system converts, when given) and --max-bytes
// SIZE (16 bytes at least), as the programs that read messages take them:
// empty when both are good, else what is wrong with one.
QString readCharsetAndLimit(const QCommandLineParser& parser, const QCommandLineOption& charset,
                            const QCommandLineOption& maxBytes, std::string& charsetName,
                            std::size_t& limit);

class OptionParser : public QCommandLineParser {
public:
    bool addOption(const QCommandLineOption& option);
    bool addOptions(const QList<QCommandLineOption>& options);
    // An option whose value may be left out (QCommandLineParser has none):
    // given alone ("--validate"), it is read as given with absent
    // ("--validate=" and absent); --help writes it "--validate[=VALUE]".
    // Its value, when given, follows '='.
    bool addOptionalValue(const QCommandLineOption& option, const QString& absent);

    const QList<QCommandLineOption>& declared() const { return options; }
    // The command line with each option of an optional value that is given
    // alone given its absent value.
    QStringList withOptionalValues(const QStringList& arguments) const;
    // The help text with those options written so.
    QString helpWithOptionalValues(QString text) const;

private:
    QList<QCommandLineOption> options;
    QList<std::pair<QCommandLineOption, QString>> optionalValues;
};

// A parser with the program's description and --help and --version
// declared; the program adds its own options and positional arguments.
class CommandLineParser {
public:
    CommandLineParser(const char* program, const char* description);

    OptionParser parser;

    // Parses the whole command line: Run when the options are to be read,
    // otherwise what to do instead, with the help text or the problem in
    // text.
    CommandOutcome parse(const QStringList& arguments, std::string& text);

private:
    const QString program;
    const QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
    const QCommandLineOption version{"version", "Show the version and exit."};
};

// How standard error is buffered: a line at a time always (a script reads
// the listener's port as soon as it is printed), or only on a terminal.
enum class TalkBuffering { Lines, LinesOnTerminal };

// The console on standard output and standard error, their buffering set;
// held: how holding the standard handles went (said when it failed).
Console& openConsole(const char* program, TalkBuffering buffering, const sys::Result& held);

// Help, version and usage errors answered as every program answers them:
// the exit status, or nothing when the program is to run. Before a run, a
// write to a pipe or connection whose reader has gone is made to fail as a
// call (the TLS library writes with write()), not to end the process.
std::optional<int> answerWithoutRunning(CommandOutcome outcome, const std::string& text,
                                        const char* program, Console& console);

// A command-line program's main(): parse(arguments) gives the parsed
// command line, run(options, console) the exit status.
template <class Options, class Run>
int commandLineMain(int argc, char* argv[], const char* program, TalkBuffering buffering,
                    ParsedCommandLine<Options> (*parse)(const QStringList&), Run run)
{
    // Before anything is opened, Qt's own handles too: a closed standard
    // output is not a number for the first socket to take.
    const sys::Result held = sys::holdStandardHandles();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(program);
    Console& console = openConsole(program, buffering, held);
    const ParsedCommandLine<Options> command = parse(QCoreApplication::arguments());
    if (const std::optional<int> status =
            answerWithoutRunning(command.outcome, command.text, program, console))
        return *status;
    return console.finish(run(command.options, console));
}
