#include "options.h"

#include "arguments.h"
#include "charset.h"
#include "fieldlines.h"
#include "segmentnames.h"
#include "systemseam.h"

#include <QCommandLineParser>

namespace {

const char Description[] =
    R"(Shows, queries and compares HL7 v2 messages. Messages are split from
files as obrantis-send splits them; a folder stands for its files in the
byte order of their names; "-" or no file is standard input. The lines
before a file's first MSH are skipped, and a message's lines that are no
segment (three letters or digits, then the field separator) left out, each
with a warning.

By default each message is shown as its segments, every field that holds a
value on a line with its path, its name (by the version in MSH-12) and its
value, escapes undone and in UTF-8; repetitions and components beneath.

-f PATH prints one line a message: the file, the message's number in it,
then each value, tab-separated (with --header, after a line naming the
columns). A path names a segment (PID, OBX[3]), a field (PID-5, the first
repetition), a repetition (PID-3[2]), a component (PID-5.1) or a
subcomponent (PID-5.1.2). A value with parts below it is printed as it
stands; an absent value is empty; the HL7 null is "". Without [n] a path
names the first segment or repetition: OBX-5 is the first OBX's. [*]
chooses every one (OBX[*]-5, PID-3[*].1), and a condition in brackets
those where it holds (OBX[3.2=Glucose]-5, PID-3[5=MR].1); a value holding
']' goes in double quotes (OBX[3.1~"^[GK]"]-5). Such paths that choose
among the same segments (or the same field's repetitions) print a line for
each one chosen, side by side, the other paths' values repeated; a message
where they choose none gets one line, their columns empty. Paths that
choose among different segments or fields are refused (use --json, where
each gives an array).

--raw prints each message as it was read, segments ended by CR, for
obrantis-send to read.

--where PATH=VALUE, PATH!=VALUE, PATH~REGEX or PATH~*REGEX (without regard
to case) keeps the messages where it holds; a path that chooses several
values holds when one of them does, != when none is equal. --diff A B
compares the messages of two files, or of two folders' files paired by
name, segments aligned as diff aligns lines; messages are paired by
position, or with --key PATH by the value there (the n-th of a value in A
with the n-th in B).

Exit status: 0 when a message matched (or, with --diff, all are the same),
1 when none did (or some differ: a file in one folder only among them), 2
on an error: a file that cannot be read or is not HL7.)";

struct Declared {
    QCommandLineOption field{{"f", "field"},
                             "Print PATH's value, one line a message, or a line for each "
                             "segment or repetition a path with [*] or [condition] chooses "
                             "(may be given several times).",
                             "PATH"};
    QCommandLineOption where{"where",
                             "Keep only the messages where PATH=VALUE, PATH!=VALUE, "
                             "PATH~REGEX or PATH~*REGEX (no case) holds (may be given several "
                             "times; all must hold).",
                             "CONDITION"};
    QCommandLineOption count{"count", "Print how many messages matched, over all the files."};
    QCommandLineOption json{"json", "One JSON object a message."};
    QCommandLineOption raw{"raw",
                           "Print the messages as they were read, each segment ended by CR "
                           "(obrantis-send reads them from standard input)."};
    QCommandLineOption header{"header",
                              "With -f, begin with a line of the columns: file, message, then "
                              "each PATH as written."};
    QCommandLineOption color{"color",
                             "Colour: auto (on a terminal, unless NO_COLOR is set or TERM is "
                             "dumb), always or never (default auto).",
                             "WHEN", "auto"};
    QCommandLineOption diff{"diff", "Compare the messages of A and B (files or folders)."};
    QCommandLineOption key{"key",
                           "With --diff, pair the messages by PATH's value (MSH-10, say), not by "
                           "position; a message whose value the other side lacks is a "
                           "difference.",
                           "PATH"};
    QCommandLineOption ignore{"ignore",
                              "With --diff, leave these paths out (comma-separated, such as "
                              "MSH-7,MSH-10; may be given several times).",
                              "PATHS"};
    QCommandLineOption charset{"charset",
                               "The character set of messages whose MSH-18 is empty: an HL7 "
                               "name (8859/1, UNICODE UTF-8, ...) or one iconv knows "
                               "(default: UTF-8 when the bytes are valid UTF-8, else 8859/1).",
                               "NAME"};
    QCommandLineOption maxBytes{"max-bytes",
                                "The largest message read, in bytes (default 64M); a larger "
                                "one is skipped with an error.",
                                "N", "64M"};
};

// A path's segment that no version defines, said before the run.
void warnOfSegment(InspectOptions& options, const std::string& where, const std::string& segment)
{
    if (const std::string text = undefinedSegmentText(segment); !text.empty())
        options.warnings += where + ": " + text + "\n";
}

// What to read and what to say of it: -f, --where, --count, --json, --raw,
// --header, --color.
QString readQuery(const QCommandLineParser& parser, const Declared& d, InspectOptions& options)
{
    std::string problem;
    for (const QString& text : parser.values(d.field)) {
        const auto path = parseFieldPath(text.toStdString(), problem, PathForm::Several);
        if (!path)
            return "-f '" + text + "': " + QString::fromStdString(problem);
        options.fields.push_back({*path, text.toStdString()});
        warnOfSegment(options, "-f '" + text.toStdString() + "'", path->segment);
    }
    for (const QString& text : parser.values(d.where)) {
        const auto condition = parseCondition(text.toStdString(), problem);
        if (!condition || condition->kind == Condition::Always)
            return "--where "
                   + QString::fromStdString(condition ? "'*' is no condition here" : problem);
        options.conditions.push_back(*condition);
        warnOfSegment(options, "--where '" + condition->text + "'", condition->path.segment);
    }
    options.count = parser.isSet(d.count);
    options.json = parser.isSet(d.json);
    options.raw = parser.isSet(d.raw);
    options.header = parser.isSet(d.header);
    const std::optional<bool> color =
        colourFor(parser.value(d.color), sys::isTerminal(sys::StandardOutput));
    if (!color)
        return "--color takes auto, always or never, not '" + parser.value(d.color) + "'";
    options.color = *color;
    return {};
}

// How the files are read and compared: --diff, --key, --ignore, --charset,
// --max-bytes.
QString readReading(const QCommandLineParser& parser, const Declared& d, InspectOptions& options)
{
    std::string problem;
    options.diff = parser.isSet(d.diff);
    if (parser.isSet(d.key)) {
        const QString text = parser.value(d.key);
        // A path that chooses (PID-3[5=MR].1) keys by the first value it chooses.
        const auto path = parseFieldPath(text.toStdString(), problem, PathForm::Several);
        if (!path)
            return "--key '" + text + "': " + QString::fromStdString(problem);
        options.key = InspectOptions::Field{*path, text.toStdString()};
    }
    for (const QString& list : parser.values(d.ignore))
        for (const QString& text : list.split(',', Qt::SkipEmptyParts)) {
            const auto path = parseIgnoredPath(text.trimmed().toStdString(), problem);
            if (!path)
                return "--ignore '" + text + "': " + QString::fromStdString(problem);
            options.ignored.push_back(*path);
        }
    return readCharsetAndLimit(parser, d.charset, d.maxBytes, options.charset, options.maxBytes);
}

// The options that do not go together.
QString checkTogether(const InspectOptions& options)
{
    if (options.diff) {
        if (options.files.size() != 2)
            return "--diff compares two files or folders: A B";
        if (!options.fields.empty() || !options.conditions.empty() || options.count || options.json
            || options.raw)
            return "--diff goes with neither -f, --where, --count, --json nor --raw";
    } else if (!options.ignored.empty() || options.key) {
        return options.key ? "--key goes with --diff" : "--ignore goes with --diff";
    }
    if (options.count && (options.json || options.raw || !options.fields.empty()))
        return "--count prints a count alone: not with -f, --json or --raw";
    if (options.raw && (options.json || !options.fields.empty()))
        return "--raw prints the messages as they were read: not with -f or --json";
    if (options.header && options.json)
        return "--header names the columns of -f's TSV: not with --json";
    if (options.header && options.fields.empty())
        return "--header names the columns of -f's TSV: give it with -f";
    if (!options.json)
        if (const std::string wrong = pathsThatMultiply(options.fields); !wrong.empty())
            return QString::fromStdString(wrong);
    return {};
}

} // namespace

ParsedCommandLine<InspectOptions> parseInspectCommandLine(const QStringList& arguments)
{
    ParsedCommandLine<InspectOptions> result;
    CommandLineParser command("obrantis-inspect", Description);
    OptionParser& parser = command.parser;
    const Declared d;
    parser.addOptions({d.field, d.where, d.count, d.json, d.raw, d.header, d.color, d.diff,
                       d.key, d.ignore, d.charset, d.maxBytes});
    parser.addPositionalArgument("FILE", "Files or folders of messages; - is standard input.",
                                 "[FILE|DIR|-...]");
    result.outcome = command.parse(arguments, result.text);
    if (result.outcome != CommandOutcome::Run)
        return result;
    for (const QString& name : parser.positionalArguments())
        result.options.files.push_back(name.toStdString());
    for (const auto read : {readQuery, readReading})
        if (const QString wrong = read(parser, d, result.options); !wrong.isEmpty())
            return result.usageError(wrong);
    if (const QString wrong = checkTogether(result.options); !wrong.isEmpty())
        return result.usageError(wrong);
    return result;
}
