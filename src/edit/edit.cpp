#include "edit.h"

#include "besidefile.h"
#include "exitstatus.h"
#include "inputfiles.h"
#include "output.h"
#include "reading.h"
#include "systemseam.h"
#include "timestamp.h"

#include <chrono>

namespace {

// Where one input's messages go: standard output, or a file written beside
// its name and named once whole.
class Sink {
public:
    explicit Sink(BufferedOutput& output)
        : output(output)
    {
    }
    // To the file at path from now on: false, with problem, when it cannot be
    // made.
    bool toFile(const std::string& path, std::string& problem)
    {
        file.emplace();
        return file->open(path, problem);
    }
    std::string& buffer() { return output.buffer(); }
    // Hands on what the buffer holds once it is large, or always with all.
    bool pass(bool all, std::string& problem)
    {
        if (!file)
            return all ? output.flush() : output.flushIfFull();
        if (!all && buffer().size() < (1 << 20))
            return true;
        const bool written = file->write(buffer(), problem);
        buffer().clear();
        return written;
    }
    // The file named (on success alone: otherwise its hidden name goes).
    bool finish(bool good, std::string& problem)
    {
        if (!file)
            return output.flushIfFull();
        bool done = good && pass(true, problem) && file->commit({}, problem);
        buffer().clear();
        file.reset();
        return done || !good;
    }

private:
    BufferedOutput& output;
    std::optional<ReplacedFile> file;
};

// Base 36 digits of n, as short a control ID as the run's count allows.
std::string base36(std::uint64_t n)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36]);
        n /= 36;
    } while (n > 0);
    return digits;
}

// The batch's BTS with BTS-1 made count, when it stands and its batch lost
// messages.
std::string counted(std::string_view bts, std::size_t count)
{
    std::string out(bts);
    if (out.size() < 4)
        return out;
    const char separator = out[3];
    const std::size_t end = std::min(out.find(separator, 4), out.size());
    if (end > 4)
        out.replace(4, end - 4, std::to_string(count));
    return out;
}

class EditRun {
public:
    EditRun(const EditOptions& options, Console& console)
        : options(options)
        , console(console)
        , output(console)
        , sink(output)
    {
        const std::string now = hl7Timestamp(std::chrono::system_clock::now());
        context.now = now;
        // A control ID of the run's second and the message's number.
        runMark = now.substr(0, std::min<std::size_t>(now.size(), 14));
    }

    int edit()
    {
        if (options.deid && options.deid->randomKey)
            console.complain(RandomKeyNotice);
        std::vector<std::pair<std::string, std::string>> files; // the file, the folder given
        std::string problem;
        for (const std::string& name :
             options.files.empty() ? std::vector<std::string>{"-"} : options.files) {
            std::vector<std::string> found;
            if (!expandInputs(name, found, problem))
                bad(problem);
            // A folder's files go under a folder of its name: "in" of "old/in/".
            std::string folder = isFolder(name) ? name : "";
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            folder = fileName(folder);
            for (std::string& file : found)
                files.emplace_back(std::move(file), folder);
        }
        for (const auto& [file, folder] : files)
            if (!editFile(file, folder, files))
                break;
        output.flush();
        writeReport();
        if (troubled)
            return Trouble;
        return options.deid && options.deid->unverified > 0 ? Unmet : Success;
    }

private:
    // --report's JSON, written beside its name and named once whole.
    void writeReport()
    {
        if (!options.deid || options.deid->reportFile.empty())
            return;
        const std::string& path = options.deid->reportFile;
        ReplacedFile file;
        std::string problem;
        if (!file.open(path, problem)
            || !file.commit(options.deid->deidentifier->reportJson() + "\n", problem))
            bad("--report " + path + ": " + problem);
    }

    void bad(const std::string& what)
    {
        console.complain(what);
        troubled = true;
    }

    // Where the file's edited messages are written: false when nowhere (it
    // is said).
    bool openSink(const std::string& file, const std::string& folder,
                  const std::vector<std::pair<std::string, std::string>>& inputs)
    {
        std::string path = file;
        if (!options.outFolder.empty()) {
            const std::string into = options.outFolder + (folder.empty() ? "" : "/" + folder);
            const sys::Result made = sys::makeFolders(into, 0755);
            if (!made.done()) {
                bad(into + ": " + sys::errorText(made.error));
                return false;
            }
            path = into + "/" + fileName(file);
            for (const auto& input : inputs)
                if (sameFile(path, input.first)) {
                    bad(path + ": an input; it is written over only with --in-place");
                    return false;
                }
        } else if (!options.inPlace) {
            return true;
        }
        std::string problem;
        if (!sink.toFile(path, problem)) {
            bad(path + ": " + problem);
            return false;
        }
        return true;
    }

    // The messages of a file in turn: false when output failed, and the run
    // stops.
    bool editFile(const std::string& name, const std::string& folder,
                  const std::vector<std::pair<std::string, std::string>>& inputs)
    {
        if (name == "-" && !options.outFolder.empty()) {
            bad("standard input: its messages go to standard output, not to --out");
            return true;
        }
        MessageFile file(name, options.maxBytes, charsets, MessageReader::Strays::Kept);
        if (!openSink(name, folder, inputs))
            return true;
        batchKept = batchLeftOut = 0;
        keepFile = false;
        bool good = true;
        std::string problem;
        MessageFile::Step step;
        while ((step = next(file, problem)) != MessageFile::Step::End) {
            envelopes(file);
            if (step == MessageFile::Step::Bad) {
                bad(file.name() + ": " + problem);
                // The file itself unreadable: nothing to write. In place, a
                // message left out would be lost: the file stays as it was.
                good = good && file.number() > 0 && !options.inPlace;
                ++batchLeftOut;
                continue;
            }
            take(file);
            if (!sink.pass(false, problem))
                return writeFailed(file, problem);
        }
        envelopes(file);
        if (!sink.finish(good && !keepFile, problem))
            return writeFailed(file, problem);
        return true;
    }

    bool writeFailed(const MessageFile& file, const std::string& problem)
    {
        if (problem.empty())
            return false; // standard output: the console has it
        bad(file.name() + ": " + problem);
        return true;
    }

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

    // The envelope segments before the file's step, written as they stand,
    // but a BTS after messages left out.
    void envelopes(const MessageFile& file)
    {
        for (const EnvelopeSegment& segment : file.envelopes()) {
            const std::string_view name = std::string_view(segment.text).substr(0, 3);
            if (name == "BTS" && batchLeftOut > 0)
                sink.buffer() += counted(segment.text, batchKept);
            else
                sink.buffer() += segment.text;
            sink.buffer() += file.lineBreak();
            if (name == "BHS" || name == "BTS")
                batchKept = batchLeftOut = 0;
        }
    }

    // One message: edited when chosen, written, or left out.
    void take(const MessageFile& file)
    {
        const Reading& reading = file.reading();
        const std::string_view bytes = reading.view.bytes();
        ++context.seq;
        if (!options.conditions.empty()
            && !allHold(options.conditions, reading.view, reading.converter)) {
            if (options.onlyMatching)
                ++batchLeftOut;
            else
                write(bytes, file.lineBreak());
            return;
        }
        message.assign(bytes);
        context.control = runMark + base36(context.seq);
        const MessageView view = reading.view.over(message);
        context.view = &view;
        std::string problem;
        for (const auto& edit : options.edits) {
            const std::uint64_t unverified = options.deid ? options.deid->unverified : 0;
            if (!edit->apply(message, context, problem)) {
                const std::string what =
                    file.name() + ": message " + std::to_string(file.number()) + ": " + problem;
                // --verify's finding fails the run by exit status 1, not as trouble.
                if (options.deid && options.deid->unverified > unverified)
                    console.complain(what);
                else
                    bad(what);
                ++batchLeftOut;
                keepFile = keepFile || options.inPlace;
                return;
            }
            context.view = nullptr;
        }
        write(message, file.lineBreak());
    }

    // A message, its segments each ended by CR, with the file's line break.
    void write(std::string_view bytes, std::string_view lineBreak)
    {
        ++batchKept;
        std::string& out = sink.buffer();
        if (lineBreak.empty() || lineBreak == "\r") {
            out += bytes;
            return;
        }
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = std::min(bytes.find('\r', at), bytes.size());
            out += bytes.substr(at, end - at);
            out += lineBreak;
            at = end + 1;
        }
    }

    const EditOptions& options;
    Console& console;
    BufferedOutput output;
    Sink sink;
    Charsets charsets;
    EditContext context{0, {}, {}, nullptr};
    std::string runMark;
    std::string message;          // the one being edited, its storage kept
    std::size_t batchKept = 0;    // the messages of the batch so far written
    std::size_t batchLeftOut = 0; // and left out
    bool troubled = false;
    bool keepFile = false; // in place, a message of the file could not be edited
};

} // namespace

int runEdit(const EditOptions& options, Console& console)
{
    EditRun run(options, console);
    return run.edit();
}
