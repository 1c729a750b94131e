#include "validate.h"

#include "definitions.h"
#include "exitstatus.h"
#include "findingtext.h"
#include "inputfiles.h"
#include "messagecheck.h"
#include "output.h"
#include "reading.h"
#include "summary.h"

#include <algorithm>
#include <optional>

namespace {

// A profile's whole text; false, and problem says why, when it cannot be
// read.
bool readProfile(const std::string& name, ProfileText& profile, std::string& problem)
{
    InputFile file(name);
    profile.name = file.shownName();
    if (!file.isOpen() || !file.readAll(profile.text)) {
        problem = file.shownName() + ": " + file.problem();
        return false;
    }
    return true;
}

// Each line of what a profile's reading says, a line said each.
void complainEach(Console& console, const std::string& lines)
{
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = std::min(lines.find('\n', at), lines.size());
        console.complain(lines.substr(at, end - at));
        at = end + 1;
    }
}

// "1 message", "3 messages".
std::string counted(std::uint64_t n, const char* what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

const FieldPath& controlIdPath()
{
    static const FieldPath path = [] {
        std::string problem;
        return *parseFieldPath("MSH-10", problem);
    }();
    return path;
}

class ValidateRun {
public:
    ValidateRun(const ValidateOptions& options, const MessageCheck& check, Console& console)
        : options(options)
        , check(check)
        , console(console)
        , output(console)
        , text(options.json ? FindingText::Form::Json : FindingText::Form::Line, options.color)
        , charsets(options.charset)
    {
    }

    int validate()
    {
        std::vector<std::string> files;
        std::string problem;
        for (const std::string& name :
             options.files.empty() ? std::vector<std::string>{"-"} : options.files)
            if (!expandInputs(name, files, problem))
                bad(problem);
        bool standardInputRead = false;
        for (const std::string& name : files) {
            // Standard input ends once: a second "-" would be a file of
            // nothing, not more messages.
            if (name == "-" && standardInputRead) {
                console.complain("standard input is read once: - given again");
                continue;
            }
            standardInputRead = standardInputRead || name == "-";
            if (!readFile(name))
                break;
        }
        if (options.summary)
            summary.write(output.buffer());
        output.flush();
        console.say(
            counted(valid + invalid + unreadable, "message") + " read: " + std::to_string(valid)
            + " valid, " + std::to_string(invalid) + " invalid, " + std::to_string(unreadable)
            + " unreadable"
            + (filesUnreadable ? "; " + counted(filesUnreadable, "file") + " unreadable" : ""));
        if (troubled)
            return Trouble;
        return invalid > 0 || batchesInvalid ? Unmet : Success;
    }

private:
    void bad(const std::string& what)
    {
        console.complain(what);
        troubled = true;
    }

    // The messages of a file in turn, and the counts of its batches: false
    // when output failed, and the run stops.
    bool readFile(const std::string& name)
    {
        MessageFile file(name, options.maxBytes, charsets);
        text.file(file.name());
        notesSaid.clear();
        BatchCount batches;
        std::size_t counted = 0; // the messages of the file the batches have counted
        std::string problem;
        MessageFile::Step step;
        while ((step = next(file, problem)) != MessageFile::Step::End) {
            envelopes(file, batches);
            // A message that cannot be read is one of its batch all the same.
            if (file.number() > counted) {
                counted = file.number();
                batches.message();
            }
            if (step == MessageFile::Step::Bad) {
                // A file that cannot be read, or holds no message, is a file
                // unreadable, of no message; else the message is unreadable.
                bad(file.name() + ": " + problem);
                ++(file.number() == 0 ? filesUnreadable : unreadable);
                continue;
            }
            take(file);
            if (!output.flushIfFull())
                return false;
        }
        envelopes(file, batches);
        found.clear();
        batches.end(found);
        ofBatches();
        return output.flushIfFull();
    }

    // The envelope segments before the file's step, counted.
    void envelopes(const MessageFile& file, BatchCount& batches)
    {
        found.clear();
        for (const EnvelopeSegment& segment : file.envelopes())
            batches.envelope(segment.text, found);
        ofBatches();
    }

    // The file's next step but Outside: bytes between its frames are said on
    // the way, and take no message's place; what the file warns of is said
    // before the step.
    MessageFile::Step next(MessageFile& file, std::string& problem)
    {
        MessageFile::Step step;
        while ((step = file.next(problem)) == MessageFile::Step::Outside) {
            console.warn(file.warnings());
            bad(file.name() + ": " + problem);
        }
        console.warn(file.warnings());
        return step;
    }

    void take(const MessageFile& file)
    {
        found.clear();
        const Reading& reading = file.reading();
        const ValidationBasis basis = check.check(reading.view, reading.converter, found);
        if (!basis.versionNote.empty())
            note(file, basis.versionNote);
        ++serial;
        MessageCheck::invalid(found, options.warningsAsErrors) ? ++invalid : ++valid;
        if (found.empty())
            return;
        if (options.summary) {
            for (const Finding& finding : found)
                summary.add(finding, serial);
            return;
        }
        const std::optional<std::string> controlId =
            options.json ? reading.text(controlIdPath()) : std::nullopt;
        for (const Finding& finding : found)
            text.append(output.buffer(), file.number(), controlId, finding);
    }

    // The findings of the file's batch counts, just made in found: the
    // run's tolerance over them, as over a message's.
    void ofBatches()
    {
        if (found.empty())
            return;
        options.tolerance.apply(found);
        batchesInvalid = batchesInvalid || MessageCheck::invalid(found, options.warningsAsErrors);
        for (const Finding& finding : found)
            if (options.summary)
                summary.add(finding, 0);
            else
                text.append(output.buffer(), 0, std::nullopt, finding);
    }

    // What the version a message was validated as is, said once a file.
    void note(const MessageFile& file, const std::string& said)
    {
        if (std::find(notesSaid.begin(), notesSaid.end(), said) != notesSaid.end())
            return;
        notesSaid.push_back(said);
        console.complain(file.name() + ": " + said);
    }

    const ValidateOptions& options;
    const MessageCheck& check;
    Console& console;
    BufferedOutput output;
    FindingText text;
    FindingSummary summary;
    Charsets charsets;
    std::vector<Finding> found; // a message's, kept for its storage
    std::vector<std::string> notesSaid;
    std::uint64_t serial = 0; // of the message over the run
    std::uint64_t valid = 0;
    std::uint64_t invalid = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t filesUnreadable = 0;
    bool batchesInvalid = false;
    bool troubled = false;
};

// --check-profile: each profile read and its lines checked, a line for
// each, on standard output when it is good and on standard error when not.
int checkProfiles(const ValidateOptions& options, Console& console)
{
    std::vector<std::string> names = options.profiles;
    names.insert(names.end(), options.files.begin(), options.files.end());
    BufferedOutput output(console);
    int status = Success;
    for (const std::string& name : names) {
        ProfileText profile;
        std::string problem;
        std::string doubts;
        if (!readProfile(name, profile, problem)
            || !Profile::parse(profile.text, profile.name, problem, &doubts)) {
            complainEach(console, problem + (doubts.empty() ? "" : "\n") + doubts);
            status = Trouble;
            continue;
        }
        // What a run only warns of is an error here, as the listener's
        // --check-rules has its rules' unknown segments.
        if (!doubts.empty()) {
            doubts.pop_back();
            complainEach(console, doubts);
            status = Trouble;
            continue;
        }
        output.buffer() += profile.name + ": good\n";
    }
    output.flush();
    return status;
}

} // namespace

int runValidate(const ValidateOptions& options, Console& console)
{
    // The findings' reader may go (as with "| head"): that ends the run, and
    // fails nothing.
    console.readerMayGo();
    if (options.checkProfiles)
        return checkProfiles(options, console);
    std::vector<ProfileText> profiles(options.profiles.size());
    std::string problem;
    for (std::size_t i = 0; i < profiles.size(); ++i)
        if (!readProfile(options.profiles[i], profiles[i], problem)) {
            console.complain(problem);
            return Trouble;
        }
    std::string doubts;
    const std::optional<MessageCheck> check = MessageCheck::make(
        Definitions::builtIn(), options.validation, profiles, options.tolerance, problem, &doubts);
    console.warn(doubts);
    if (!check) {
        complainEach(console, problem);
        return Trouble;
    }
    ValidateRun run(options, *check, console);
    return run.validate();
}
