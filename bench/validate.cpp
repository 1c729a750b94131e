// obrantis-validate's figures, on a generated file of 1 GiB of valid
// ADT^A01 and ORU^R01 messages (validmessages.h): its rate against the
// library's own walk of every field, repetition, component and
// subcomponent of the same file, and its peak memory on that file against
// the file's first 100 MiB. Both programs run as processes of their own,
// read the file as the command-line programs read files, and write to
// /dev/null; the file was just written, so both read it from the page
// cache, warmed by one walk before any run is timed.

#include "figures.h"

#include "harness.h"
#include "table.h"
#include "validmessages.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const RateFigure = "obrantis-validate, 1 GiB of ADT^A01 and ORU^R01 (vs library walk)";
const char* const MemoryFigure = "obrantis-validate peak memory, 1 GiB file (vs 100 MiB)";

// The first lines of a text, for a note on standard error.
std::string firstLines(const std::string& text, int lines)
{
    std::size_t end = 0;
    for (int i = 0; i < lines; ++i) {
        end = text.find('\n', end);
        if (end == std::string::npos)
            return text;
        ++end;
    }
    return text.substr(0, end);
}

// The last line of a text, without its line break.
std::string lastLine(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

// Both rows missed, with why under the table.
void failRows(const std::string& why)
{
    reportFailed(RateFigure, why);
    reportFailed(MemoryFigure, why);
}

// Whether obrantis-validate finds nothing in the file, as every run here
// expects; when it does find something, or fails, says what on standard
// error and fails both rows.
bool findsNothing(const std::string& file)
{
    const Measured run = measure({OBRANTIS_VALIDATE, file}, Output::Keep, Failure::Returned);
    if (run.status == 0 && run.out.empty())
        return true;
    // A warning leaves the exit status 0, and is a finding all the same.
    const std::string what = (run.out.empty() ? "exits " : "finds something and exits ")
                             + std::to_string(run.status) + " on the generated valid messages";
    std::fprintf(stderr, "bench: obrantis-validate %s:\n%s%s", what.c_str(),
                 firstLines(run.out, 20).c_str(), firstLines(run.err, 20).c_str());
    failRows("obrantis-validate " + what + " (what it said: on standard error)");
    return false;
}

// The walk's count of messages in the file, which must be those written.
void walkCounts(const std::string& file, long messages)
{
    const Measured walk = measure({OBRANTIS_WALK, file});
    if (std::atol(walk.out.c_str()) != messages) {
        std::fprintf(stderr, "bench: obrantis_walk read %s messages of %ld in %s\n",
                     walk.out.c_str(), messages, file.c_str());
        std::exit(2);
    }
}

} // namespace

void validateFiles()
{
    QTemporaryDir folder;
    const std::string big = folder.filePath("big.hl7").toStdString();
    const std::string small = folder.filePath("small.hl7").toStdString();
    const std::string sample = folder.filePath("sample.hl7").toStdString();
    const long messages = writeValidMessages(big, std::size_t(1) << 30);
    writeValidMessages(small, std::size_t(100) << 20);
    writeValidMessages(sample, std::size_t(4) << 20);
    // The first few thousand messages, where findings are quick to show.
    if (!findsNothing(sample))
        return;
    walkCounts(big, messages);
    const double bytes = double(std::filesystem::file_size(big));

    // Three rounds, turn about; every run of obrantis-validate exits 0.
    std::vector<double> ours, walk, bigPeak, smallPeak;
    for (int round = 0; round < 3; ++round) {
        const Measured run = measure({OBRANTIS_VALIDATE, big}, Output::Discard, Failure::Returned);
        if (run.status != 0) {
            std::fprintf(stderr, "bench: obrantis-validate exits %d on %s:\n%s", run.status,
                         big.c_str(), firstLines(run.err, 20).c_str());
            failRows("obrantis-validate exits " + std::to_string(run.status)
                     + " on the 1 GiB of valid messages");
            return;
        }
        // Its last line counts the messages read: all of them, or its rate
        // is not of this file.
        const long read = std::atol(lastLine(run.err).c_str());
        if (read != messages) {
            failRows("obrantis-validate read " + std::to_string(read) + " messages of "
                     + std::to_string(messages));
            return;
        }
        ours.push_back(bytes / 1e6 / (run.wallMillis / 1000));
        bigPeak.push_back(run.peakKiB);
        walk.push_back(bytes / 1e6 / (measure({OBRANTIS_WALK, big}).wallMillis / 1000));
        smallPeak.push_back(measure({OBRANTIS_VALIDATE, small}, Output::Discard).peakKiB);
    }
    report(RateFigure, median(ours), median(walk), 0.5, "MB/s", true);
    reportGrowth(MemoryFigure, median(bigPeak), median(smallPeak), 1024, "KiB");
}
