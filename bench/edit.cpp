// obrantis-edit's figures, on the generated file of 300-byte ADT messages
// that obrantis-inspect's figures read: a field set in every message
// against obrantis-inspect reading one field of each, and its peak memory
// on the large file against a small one.

#include "adtmessages.h"
#include "figures.h"

#include "harness.h"
#include "table.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// MB/s of a run over bytes.
double rate(double bytes, const Measured& run)
{
    return bytes / 1e6 / (run.wallMillis / 1000);
}

// The edit writes every message back with MSH-11 T for P, and nothing else
// changed: checked on a sample before anything is timed.
void checkEdit(const std::string& sample)
{
    const Measured edited = measure({OBRANTIS_EDIT, "--set", "MSH-11=T", sample});
    std::FILE* file = std::fopen(sample.c_str(), "rb");
    std::string bytes(edited.out.size() + 1, '\0');
    const std::size_t got = file ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
    if (file)
        std::fclose(file);
    bytes.resize(got);
    for (std::size_t at = bytes.find("|P|2.5.1\r"); at != std::string::npos;
         at = bytes.find("|P|2.5.1\r", at + 1))
        bytes[at + 1] = 'T';
    if (edited.out != bytes || bytes.empty()) {
        std::fprintf(stderr, "bench: obrantis-edit --set MSH-11=T changed more than MSH-11\n");
        std::exit(2);
    }
}

} // namespace

void editFiles()
{
    QTemporaryDir folder;
    const std::string big = folder.filePath("big.hl7").toStdString();
    const std::string small = folder.filePath("small.hl7").toStdString();
    const std::string sample = folder.filePath("sample.hl7").toStdString();
    writeMessages(big, std::size_t(1) << 30, 1, "20260101120000");
    writeMessages(small, std::size_t(100) << 20, 1, "20260101120000");
    writeMessages(sample, 3000 * MessageSize, 1, "20260101120000");
    checkEdit(sample);
    const std::vector<std::string> edit{OBRANTIS_EDIT, "--set", "MSH-11=T", big};
    const std::vector<std::string> inspect{OBRANTIS_INSPECT, "-f", "MSH-10", big};
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int round = 0; round < 3; ++round) {
        ours.push_back(rate(double(1u << 30), measure(edit, Output::Discard)));
        theirs.push_back(rate(double(1u << 30), measure(inspect, Output::Discard)));
    }
    report("obrantis-edit --set MSH-11=T, 1 GiB of 300-byte messages (vs obrantis-inspect -f "
           "MSH-10)",
           median(ours), median(theirs), 0.5, "MB/s", true);
    const double bigPeak = measure(edit, Output::Discard).peakKiB;
    const double smallPeak =
        measure({OBRANTIS_EDIT, "--set", "MSH-11=T", small}, Output::Discard).peakKiB;
    reportGrowth("obrantis-edit peak memory, 1 GiB file (vs 100 MiB)", bigPeak / 1024,
                 smallPeak / 1024, 1, "MiB");
}
