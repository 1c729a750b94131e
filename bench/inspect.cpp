// obrantis-inspect's figures, on generated files of 300-byte ADT messages
// with three OBX segments each: a field extraction against plain C with
// memchr (obrantis_extract), and the value of every OBX against the same;
// its peak memory on a large file against a small one, a comparison of two
// folders, and the library's reading of every field against memchr over
// the same bytes.

#include "adtmessages.h"
#include "figures.h"

#include "harness.h"
#include "message.h"
#include "messagereader.h"
#include "table.h"
#include "walk.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string inspectProgram()
{
    return OBRANTIS_INSPECT;
}

// MB/s of a run over bytes.
double rate(double bytes, const Measured& run)
{
    return bytes / 1e6 / (run.wallMillis / 1000);
}

// Ours and the plain extraction of the same files, alternately, three
// times each: the median of ours and of the faster of the extraction's two
// ways (the file mapped, or read in blocks), in MB/s over bytes.
std::pair<double, double> alternate(const std::vector<std::string>& ours,
                                    const std::vector<std::string>& extraction, double bytes)
{
    std::vector<std::string> reading{OBRANTIS_EXTRACT, "--read"};
    reading.insert(reading.end(), extraction.begin() + 1, extraction.end());
    std::vector<double> a;
    std::vector<double> mapped;
    std::vector<double> read;
    for (int round = 0; round < 3; ++round) {
        a.push_back(rate(bytes, measure(ours, Output::Discard)));
        mapped.push_back(rate(bytes, measure(extraction, Output::Discard)));
        read.push_back(rate(bytes, measure(reading, Output::Discard)));
    }
    return {median(a), std::max(median(mapped), median(read))};
}

// -f 'OBX[*]-5', every result's value, a line each, against the plain
// extraction's --obx. Skipped, with obrantis-inspect's words, while it
// refuses the path.
void inspectEveryResult(const std::string& big, const std::string& sample)
{
    const char* figure = "obrantis-inspect -f 'OBX[*]-5', 1 GiB of 300-byte messages (vs plain C)";
    const Measured ours =
        measure({inspectProgram(), "-f", "OBX[*]-5", sample}, Output::Keep, Failure::Returned);
    if (ours.status != 0) {
        const std::string said = ours.err.substr(0, ours.err.find('\n'));
        reportSkipped(figure, "obrantis-inspect refuses the path: " + said);
        return;
    }
    const Measured plain = measure({OBRANTIS_EXTRACT, "--obx", sample});
    if (ours.out != plain.out || ours.out.empty()) {
        std::fprintf(stderr, "bench: obrantis-inspect -f 'OBX[*]-5' and the plain extraction "
                             "--obx differ\n");
        std::exit(2);
    }
    const auto [inspect, extract] = alternate({inspectProgram(), "-f", "OBX[*]-5", big},
                                              {OBRANTIS_EXTRACT, "--obx", big}, double(1u << 30));
    report(figure, inspect, extract, 0.5, "MB/s", true);
}

} // namespace

void inspectFields()
{
    QTemporaryDir folder;
    const std::string big = folder.filePath("big.hl7").toStdString();
    const std::string small = folder.filePath("small.hl7").toStdString();
    const std::string sample = folder.filePath("sample.hl7").toStdString();
    writeMessages(big, std::size_t(1) << 30, 1, "20260101120000");
    writeMessages(small, std::size_t(100) << 20, 1, "20260101120000");
    writeMessages(sample, 3000 * MessageSize, 1, "20260101120000");
    // Both print the same before either is timed.
    const Measured ours = measure({inspectProgram(), "-f", "PID-3.1", "-f", "PID-5", sample});
    const Measured plain = measure({OBRANTIS_EXTRACT, sample});
    if (ours.out != plain.out || ours.out.empty()) {
        std::fprintf(stderr, "bench: obrantis-inspect and the plain extraction differ\n");
        std::exit(2);
    }
    const auto [inspect, extract] = alternate({inspectProgram(), "-f", "PID-3.1", "-f", "PID-5", big},
                                              {OBRANTIS_EXTRACT, big}, double(1u << 30));
    report("obrantis-inspect -f PID-3.1 -f PID-5, 1 GiB of 300-byte messages (vs plain C)",
           inspect, extract, 0.5, "MB/s", true);
    const double bigPeak =
        measure({inspectProgram(), "-f", "PID-3.1", "-f", "PID-5", big}, Output::Discard).peakKiB;
    const double smallPeak =
        measure({inspectProgram(), "-f", "PID-3.1", "-f", "PID-5", small}, Output::Discard).peakKiB;
    reportGrowth("obrantis-inspect peak memory, 1 GiB file (vs 100 MiB)", bigPeak / 1024,
                 smallPeak / 1024, 1, "MiB");
    inspectEveryResult(big, sample);
}

void inspectDiff()
{
    // Two folders of ten 10 MiB files, the same but for MSH-7 and MSH-10.
    QTemporaryDir folder;
    QDir(folder.path()).mkdir("a");
    QDir(folder.path()).mkdir("b");
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".hl7";
        const std::string a = folder.path().toStdString() + "/a" + name;
        const std::string b = folder.path().toStdString() + "/b" + name;
        writeMessages(a, std::size_t(10) << 20, 1 + i * 40000L, "20260101120000");
        writeMessages(b, std::size_t(10) << 20, 1 + i * 40000L, "20261216093000");
        files.push_back(a);
        files.push_back(b);
    }
    // MSH-10 differs too: the second folder's control IDs are renumbered.
    for (int i = 0; i < 10; ++i) {
        const std::string b = folder.path().toStdString() + "/b/f" + std::to_string(i) + ".hl7";
        std::FILE* file = std::fopen(b.c_str(), "r+b");
        std::string bytes(std::size_t(10) << 20, '\0');
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
        bytes.resize(got);
        for (std::size_t at = bytes.find("|C"); at != std::string::npos; at = bytes.find("|C", at + 2))
            bytes[at + 1] = 'K';
        std::rewind(file);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    std::vector<std::string> plain{OBRANTIS_EXTRACT};
    plain.insert(plain.end(), files.begin(), files.end());
    const std::string a = folder.filePath("a").toStdString();
    const std::string b = folder.filePath("b").toStdString();
    const auto [diff, extract] = alternate(
        {inspectProgram(), "--diff", "--ignore", "MSH-7,MSH-10", a, b}, plain, 2.0 * (100 << 20));
    report("obrantis-inspect --diff --ignore MSH-7,MSH-10, two 100 MiB folders (vs plain C)",
           diff, extract, 0.25, "MB/s", true);
}

void inspectLibrary()
{
    std::vector<std::string> messages;
    std::string all;
    for (long n = 1; all.size() < (std::size_t(200) << 20); ++n) {
        messages.push_back(adtMessage(n, "20260101120000"));
        all += messages.back();
    }
    // Every field, repetition, component and subcomponent of every message.
    const auto walk = [&] {
        std::size_t parts = 0;
        std::string problem;
        for (const std::string& bytes : messages)
            parts += walkEveryPart(*MessageView::read(bytes, problem));
        return parts;
    };
    // memchr over the same bytes, for every field separator.
    const auto scan = [&] {
        std::size_t found = 0;
        for (const char* at = all.data(), *end = at + all.size();
             (at = static_cast<const char*>(std::memchr(at, '|', std::size_t(end - at))));
             ++at)
            ++found;
        return found;
    };
    std::vector<double> ours;
    std::vector<double> baseline;
    volatile std::size_t sink = 0;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        sink = sink + walk();
        ours.push_back(double(all.size()) / 1e3 / millis(Clock::now() - start));
        start = Clock::now();
        sink = sink + scan();
        baseline.push_back(double(all.size()) / 1e3 / millis(Clock::now() - start));
    }
    report("hl7 library: every field of 200 MiB of messages read (vs memchr for '|')",
           median(ours), median(baseline), 0.3, "MB/s", true);
}
