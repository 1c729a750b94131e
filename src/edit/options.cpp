#include "options.h"

#include "arguments.h"
#include "inputfiles.h"
#include "units.h"

#include <QCommandLineParser>

#include <algorithm>

namespace {

const char Description[] =
    R"(Changes HL7 v2 messages by the edits given, applied in the order given to
every message, and writes everything else as it was, byte for byte: the
separators, the escapes, the segments' order, the file's line ends, the
batch envelopes. Messages are split from files as obrantis-inspect splits
them; a folder stands for its files in the byte order of their names; "-"
or no file is standard input. One message is held at a time.

PATH is a field path as obrantis-inspect -f takes it; one with [*] or a
condition in brackets (NK1[*]-2, PID-3[*].1, OBX[3.2=K]-5) edits every
value it chooses. A --set VALUE is text, escaped with each message's own
separators; the fields, repetitions and components missing up to it are
added. In VALUE, ${now} is the run's time, ${seq} the message's number over
the run, ${control} a control ID new for each message, ${PATH} the text at
PATH in the same message (before the edit), $$ a dollar sign. A --map file
is a CSV of two columns, from and to, under a header line.

The messages go to standard output, or with --out DIR to files named as the
inputs (a folder's under a folder of its name), never over an input; with
--in-place each file is written beside itself and renamed over it once
whole. --where limits the edits to the messages where every condition
holds (those of obrantis-inspect --where); the others pass unchanged, or
with --only-matching are left out, and a batch's BTS-1 then counts the
messages it still holds.

A message that cannot be read, or that an edit cannot be made in, is said
on standard error with its file and number and left out; the other messages
and files go on. Exit status: 0, or 2 on trouble (such a message, a file
that cannot be read or written, a usage error).)";

struct Declared {
    QCommandLineOption set{"set",
                           "Set the value(s) at PATH to VALUE (may be given several times, as "
                           "may every edit).",
                           "PATH=VALUE"};
    QCommandLineOption clear{"clear", "Empty the value(s) present at PATH.", "PATH"};
    QCommandLineOption remove{"delete", "Delete the segments named SEGMENT, a glob (Z*, NTE).",
                              "SEGMENT"};
    QCommandLineOption map{"map",
                           "Replace each value at PATH found in the first column of FILE.csv by "
                           "the second; another value stays.",
                           "PATH=FILE"};
    QCommandLineOption mapStrict{"map-strict",
                                 "A value that a --map file does not hold is an error."};
    QCommandLineOption where{"where",
                             "Edit only the messages where PATH=VALUE, PATH!=VALUE, PATH~REGEX "
                             "or PATH~*REGEX holds (may be given several times: all must hold).",
                             "CONDITION"};
    QCommandLineOption onlyMatching{"only-matching",
                                    "Leave out the messages --where does not choose."};
    QCommandLineOption out{"out", "Write the files into the folder DIR, named as the inputs.",
                           "DIR"};
    QCommandLineOption inPlace{"in-place",
                               "Write each file over itself, replaced once whole (a file in "
                               "which a message fails stays as it was)."};
    QCommandLineOption maxBytes{"max-bytes",
                                "The largest message read, in bytes (default 64M); a larger "
                                "one is skipped with an error.",
                                "N", "64M"};
};

// The edit one word of the command line gives, with its option's name.
std::shared_ptr<const MessageEdit> editOf(const QString& option, const QString& value, bool strict,
                                          std::string& problem)
{
    const std::string text = value.toStdString();
    if (option == "set")
        return makeSetEdit(text, problem);
    if (option == "clear")
        return makeClearEdit(text, problem);
    if (option == "delete")
        return makeDeleteEdit(text, problem);
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        problem = "--map takes PATH=FILE, not '" + text + "'";
        return nullptr;
    }
    const std::string file = text.substr(equals + 1);
    InputFile input(file);
    std::string table;
    if (!input.isOpen() || !input.readAll(table)) {
        problem = "--map: " + file + ": " + input.problem();
        return nullptr;
    }
    return makeMapEdit(std::string_view(text).substr(0, equals), table, file, strict, problem);
}

// The edits in the order the words give them: "--set X" and "--set=X" alike.
QString readEdits(const QStringList& arguments, bool strict, EditList& edits)
{
    static const QStringList names{"set", "clear", "delete", "map"};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == "--")
            break;
        if (!word.startsWith("--"))
            continue;
        const qsizetype equals = word.indexOf('=');
        const QString name = word.mid(2, equals < 0 ? -1 : equals - 2);
        if (!names.contains(name))
            continue;
        const QString value = equals >= 0 ? word.mid(equals + 1) : arguments.value(++i);
        std::string problem;
        std::shared_ptr<const MessageEdit> edit = editOf(name, value, strict, problem);
        if (!edit)
            return QString::fromStdString(problem);
        edits.push_back(std::move(edit));
    }
    return {};
}

// --where, --only-matching, --out, --in-place, --max-bytes.
QString readChoices(const QCommandLineParser& parser, const Declared& d, EditOptions& options)
{
    std::string problem;
    for (const QString& text : parser.values(d.where)) {
        const auto condition = parseCondition(text.toStdString(), problem);
        if (!condition || condition->kind == Condition::Always)
            return "--where "
                   + QString::fromStdString(condition ? "'*' is no condition here" : problem);
        options.conditions.push_back(*condition);
    }
    options.onlyMatching = parser.isSet(d.onlyMatching);
    if (options.onlyMatching && options.conditions.empty())
        return "--only-matching leaves out the messages --where does not choose: give --where";
    options.outFolder = parser.value(d.out).toStdString();
    options.inPlace = parser.isSet(d.inPlace);
    if (options.inPlace && !options.outFolder.empty())
        return "--in-place writes over the inputs: not with --out";
    const bool standardInput = options.files.empty()
                               || std::find(options.files.begin(), options.files.end(), "-")
                                      != options.files.end();
    if (options.inPlace && standardInput)
        return "--in-place writes over files: not standard input";
    const std::optional<std::int64_t> bytes = byteSize(parser.value(d.maxBytes).toStdString());
    if (!bytes || *bytes < 16)
        return "--max-bytes takes a size of at least 16 bytes, not '" + parser.value(d.maxBytes)
               + "'";
    options.maxBytes = std::size_t(*bytes);
    return {};
}

} // namespace

ParsedCommandLine<EditOptions> parseEditCommandLine(const QStringList& arguments)
{
    ParsedCommandLine<EditOptions> result;
    CommandLineParser command("obrantis-edit", Description);
    OptionParser& parser = command.parser;
    const Declared d;
    parser.addOptions({d.set, d.clear, d.remove, d.map, d.mapStrict, d.where, d.onlyMatching, d.out,
                       d.inPlace, d.maxBytes});
    parser.addPositionalArgument("FILE", "Files or folders of messages; - is standard input.",
                                 "[FILE|DIR|-...]");
    result.outcome = command.parse(arguments, result.text);
    if (result.outcome != CommandOutcome::Run)
        return result;
    for (const QString& name : parser.positionalArguments())
        result.options.files.push_back(name.toStdString());
    if (const QString wrong = readEdits(arguments, parser.isSet(d.mapStrict), result.options.edits);
        !wrong.isEmpty())
        return result.usageError(wrong);
    if (const QString wrong = readChoices(parser, d, result.options); !wrong.isEmpty())
        return result.usageError(wrong);
    return result;
}
