#include "commandline.h"

#include "arguments.h"
#include "carriedrecord.h"
#include "systemseam.h"

#include <cstdio>
#include <memory>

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

} // namespace

CommandLineParser::CommandLineParser(const char* program, const char* description)
    : program(program)
{
    parser.setApplicationDescription(description);
    parser.addOptions({help, version});
}

CommandOutcome CommandLineParser::parse(const QStringList& arguments, std::string& text)
{
    if (!parser.parse(arguments)) {
        text = parser.errorText().toStdString();
        // The option as it was typed, dashes and all, not Qt's bare name.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            text = "Unknown option '" + typedAs(unknown.first(), arguments).toStdString() + "'.";
        return CommandOutcome::UsageError;
    }
    if (parser.isSet(help)) {
        // The usage line names the program, not the path it was run by.
        text = helpTextOf(parser, arguments, program);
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
