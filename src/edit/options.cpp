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

--deidentify applies the built-in de-identification rules (--print-rules
prints them), --rules FILE a site's own file (which may "include builtin"),
after the other edits, so that what they bring in passes the rules too.
Surrogates, hashes and each patient's date offset come from an HMAC of the
original under the key of --key-file (a file only its owner may read; the
key is never shown): the same key gives the same values in every run.
Without one a random key is made for the run, and the first line on
standard error says so. --verify reads each message again and leaves it out
when an original of 4 characters or more that was removed or replaced
still stands in it; --report writes the counts per path as JSON.

A message that cannot be read, or that an edit cannot be made in, is said
on standard error with its file and number and left out; the other messages
and files go on. Exit status: 0; 1 when --verify found an original in a
message; 2 on trouble (such a message, a file that cannot be read or
written, a key file others can read, a usage error).)";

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
    QCommandLineOption deidentify{"deidentify",
                                  "De-identify each message by the built-in rules, after the "
                                  "other edits."};
    QCommandLineOption rules{"rules",
                             "De-identify each message by the rules file FILE (it may "
                             "\"include builtin\"), after the other edits.",
                             "FILE"};
    QCommandLineOption printRules{"print-rules",
                                  "Print the built-in rules file, commented, and exit."};
    QCommandLineOption keyFile{"key-file",
                               "The de-identification key: FILE's bytes (readable by its owner "
                               "alone). Without it, a random key for the run.",
                               "FILE"};
    QCommandLineOption dateShiftMax{"date-shift-max",
                                    "The largest shift of a patient's dates, in days (default "
                                    "365).",
                                    "DAYS", "365"};
    QCommandLineOption report{"report",
                              "Write to FILE, as JSON, how many values were removed, replaced "
                              "or shifted per path, and the free-text replacements.",
                              "FILE"};
    QCommandLineOption verify{"verify",
                              "Exit 1, leaving the message out, when an original value removed "
                              "or replaced (4 characters or more) still stands in it."};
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
    const bool standardInput =
        options.files.empty()
        || std::find(options.files.begin(), options.files.end(), "-") != options.files.end();
    if (options.inPlace && standardInput)
        return "--in-place writes over files: not standard input";
    const std::optional<std::int64_t> bytes = byteSize(parser.value(d.maxBytes).toStdString());
    if (!bytes || *bytes < 16)
        return "--max-bytes takes a size of at least 16 bytes, not '" + parser.value(d.maxBytes)
               + "'";
    options.maxBytes = std::size_t(*bytes);
    return {};
}

// The rules of --deidentify or --rules into run.
QString readRules(const QCommandLineParser& parser, const Declared& d, DeidRun& run)
{
    std::string problem;
    if (!parser.isSet(d.rules)) {
        if (!run.rules.addFile(builtInDeidRules(), "builtin", builtInDeidRules(), problem))
            return QString::fromStdString(problem);
        return {};
    }
    if (parser.isSet(d.deidentify))
        return "--rules takes the place of the built-in rules of --deidentify (a rules file may "
               "\"include builtin\"): give one";
    const std::string file = parser.value(d.rules).toStdString();
    InputFile input(file);
    std::string text;
    if (!input.isOpen() || !input.readAll(text))
        return QString::fromStdString("--rules: " + file + ": " + input.problem());
    if (!run.rules.addFile(text, file, builtInDeidRules(), problem))
        return QString::fromStdString(problem);
    return {};
}

// --deidentify, --rules and the options of theirs: the de-identification
// made the last edit. Those options without it are an error.
QString readDeidentify(const QCommandLineParser& parser, const Declared& d, EditOptions& options)
{
    if (!parser.isSet(d.deidentify) && !parser.isSet(d.rules)) {
        for (const QCommandLineOption* option : {&d.keyFile, &d.dateShiftMax, &d.report, &d.verify})
            if (parser.isSet(*option))
                return "--" + option->names().first() + " is an option of --deidentify or --rules";
        return {};
    }
    auto run = std::make_shared<DeidRun>();
    if (const QString wrong = readRules(parser, d, *run); !wrong.isEmpty())
        return wrong;
    bool number = false;
    const int days = parser.value(d.dateShiftMax).toInt(&number);
    if (!number || days < 1)
        return "--date-shift-max takes a whole number of days of at least 1, not '"
               + parser.value(d.dateShiftMax) + "'";
    std::string key;
    std::string problem;
    if (parser.isSet(d.keyFile)) {
        if (!readKeyFile(parser.value(d.keyFile).toStdString(), key, problem))
            return QString::fromStdString(problem);
    } else if (!randomKey(key)) {
        return "no --key-file, and the system gives no random key";
    }
    run->randomKey = !parser.isSet(d.keyFile);
    run->key = std::make_unique<HmacKey>(key);
    run->deidentifier = std::make_unique<Deidentifier>(run->rules, *run->key, days);
    run->verify = parser.isSet(d.verify);
    run->reportFile = parser.value(d.report).toStdString();
    options.edits.push_back(makeDeidentifyEdit(run));
    options.deid = std::move(run);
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
                       d.inPlace, d.maxBytes, d.deidentify, d.rules, d.printRules, d.keyFile,
                       d.dateShiftMax, d.report, d.verify});
    parser.addPositionalArgument("FILE", "Files or folders of messages; - is standard input.",
                                 "[FILE|DIR|-...]");
    result.outcome = command.parse(arguments, result.text);
    if (result.outcome != CommandOutcome::Run)
        return result;
    if (parser.isSet(d.printRules)) {
        result.outcome = CommandOutcome::Help; // shown as it is, exit status 0
        result.text = std::string(builtInDeidRules());
        return result;
    }
    for (const QString& name : parser.positionalArguments())
        result.options.files.push_back(name.toStdString());
    if (const QString wrong = readEdits(arguments, parser.isSet(d.mapStrict), result.options.edits);
        !wrong.isEmpty())
        return result.usageError(wrong);
    if (const QString wrong = readChoices(parser, d, result.options); !wrong.isEmpty())
        return result.usageError(wrong);
    if (const QString wrong = readDeidentify(parser, d, result.options); !wrong.isEmpty())
        return result.usageError(wrong);
    return result;
}
