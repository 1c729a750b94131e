#include "options.h"

#include "arguments.h"
#include "charset.h"
#include "checking.h"
#include "systemseam.h"

#include <QCommandLineParser>

namespace {

const char Description[] =
    R"(Says whether HL7 v2 messages are right, and every way each one is not:
its segments against the structure MSH-9 names, each field's optionality,
repetition, data type, table and length, and its header, by the standard's
definitions of the version MSH-12 names (2.1 to 2.7.1; a later version is
validated as 2.7.1, said once a file), and a site's own rules in profiles.
Messages are split from files as obrantis-inspect splits them; a folder
stands for its files in the byte order of their names; "-" or no file is
standard input. One message of a file is held at a time.

Each finding is a line, in the order found: the file, the message's number
in it, the path, the severity and HL7 table 0357's code, and what was found
against what was expected:
  a.hl7:2: PID-7: error 102: ...
A profile's finding ends with its file and line: (profile site.txt:3).
The codes: 100 a segment missing, out of place or repeated; 101 a required
field, component or subcomponent empty; 102 a value that is no value of its
type, a field repeated that may not repeat, more components than its type
has; 103 a value not in its table; 104 a value too long (a warning); 200,
201, 202, 203 an unknown message type, event, processing ID or version. In
a file of batches, BTS-1 and FTS-1 must count its messages and batches.

A profile (--profile FILE) holds a site's rules, a line each, '#' a comment:
  PATH CHECK [when CONDITION...] [warning]
  table NNNN VALUE,VALUE,...
A check is required, forbidden, = VALUE, one-of A,B,C, matches REGEX or
max-length N; a condition is one of obrantis-inspect --where's. A line
whose path and condition both take [*] of one segment is checked one
segment at a time: OBX[*]-5 required when OBX[*]-11=F. A table line gives
a table's values (a user-defined table is checked only then). A bad line
stops the program before any message is read, with FILE:LINE:COLUMN for
every bad line.

The last line on standard error counts the messages read: valid, invalid
and unreadable, and apart the files unreadable or of no message. Exit status: 0 when every message is valid (warnings do not
count, unless --warnings-as-errors), 1 when any is invalid, 2 on trouble: a
file that cannot be read or is not HL7, a bad profile, a usage error.)";

struct Declared {
    // --profile, --allow, --warn, --hl7-version and --strict, as the other
    // programs take them.
    CheckOptions check;
    QCommandLineOption checkProfile{"check-profile",
                                    "Check the profiles given as FILE (and by --profile), and "
                                    "exit: 0 when they are good, 2 when one is not."};
    QCommandLineOption warningsAsErrors{"warnings-as-errors",
                                        "A message with a warning is invalid too."};
    QCommandLineOption json{"json", "One JSON object a finding (JSON Lines)."};
    QCommandLineOption summary{"summary",
                               "In place of the findings, how many there are of each code at "
                               "each path over all the messages, the most frequent first."};
    QCommandLineOption color{"color",
                             "Colour: auto (on a terminal, unless NO_COLOR is set or TERM is "
                             "dumb), always or never (default auto).",
                             "WHEN", "auto"};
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

// What is checked, and what is let pass: --profile, --check-profile,
// --allow, --warn, --hl7-version, --strict, --warnings-as-errors.
QString readChecks(const QCommandLineParser& parser, const Declared& d, ValidateOptions& options)
{
    CheckChoice choice;
    if (const QString wrong = d.check.read(parser, choice); !wrong.isEmpty())
        return wrong;
    options.profiles = std::move(choice.profiles);
    options.validation = std::move(choice.validation);
    options.tolerance = std::move(choice.tolerance);
    options.checkProfiles = parser.isSet(d.checkProfile);
    options.warningsAsErrors = parser.isSet(d.warningsAsErrors);
    return {};
}

// How findings are written and messages read: --json, --summary, --color,
// --charset, --max-bytes.
QString readOutput(const QCommandLineParser& parser, const Declared& d, ValidateOptions& options)
{
    options.json = parser.isSet(d.json);
    options.summary = parser.isSet(d.summary);
    const std::optional<bool> color =
        colourFor(parser.value(d.color), sys::isTerminal(sys::StandardOutput));
    if (!color)
        return "--color takes auto, always or never, not '" + parser.value(d.color) + "'";
    options.color = *color;
    return readCharsetAndLimit(parser, d.charset, d.maxBytes, options.charset, options.maxBytes);
}

// The options that do not go together.
QString checkTogether(const ValidateOptions& options)
{
    if (options.summary && options.json)
        return "--summary prints a table of counts: not with --json";
    if (options.checkProfiles) {
        if (options.json || options.summary)
            return "--check-profile checks profiles and reads no message: not with --json or "
                   "--summary";
        if (options.files.empty() && options.profiles.empty())
            return "--check-profile checks the profiles given: FILE...";
    }
    return {};
}

} // namespace

ParsedCommandLine<ValidateOptions> parseValidateCommandLine(const QStringList& arguments)
{
    ParsedCommandLine<ValidateOptions> result;
    CommandLineParser command("obrantis-validate", Description);
    OptionParser& parser = command.parser;
    const Declared d;
    d.check.addTo(parser);
    parser.addOptions(
        {d.checkProfile, d.warningsAsErrors, d.json, d.summary, d.color, d.charset, d.maxBytes});
    parser.addPositionalArgument("FILE",
                                 "Files or folders of messages; - is standard input. With "
                                 "--check-profile, profiles.",
                                 "[FILE|DIR|-...]");
    result.outcome = command.parse(arguments, result.text);
    if (result.outcome != CommandOutcome::Run)
        return result;
    for (const QString& name : parser.positionalArguments())
        result.options.files.push_back(name.toStdString());
    for (const auto read : {readChecks, readOutput})
        if (const QString wrong = read(parser, d, result.options); !wrong.isEmpty())
            return result.usageError(wrong);
    if (const QString wrong = checkTogether(result.options); !wrong.isEmpty())
        return result.usageError(wrong);
    return result;
}
