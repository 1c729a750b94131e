#include "merge.h"

#include "besidefile.h"
#include "conclusion.h"
#include "console.h"
#include "exitstatus.h"
#include "inputfiles.h"
#include "report.h"

#include <algorithm>
#include <memory>

namespace {

using WallTime = RunFacts::WallTime;

// What a report says of its runs that fails the merge: each interrupted,
// each ended by a trouble.
void sayTroubles(const std::string& name, const RunFacts& part, Console& console)
{
    if (part.interrupted)
        console.complain(name + ": " + (part.runs.size() == 1 ? "its run was" : "a run was")
                         + " interrupted");
    for (const auto& [kind, count] : part.errors)
        console.complain(name + ": " + (count == 1 ? "a run" : std::to_string(count) + " runs")
                         + " ended early: " + kind);
}

// Where each run of the sum came from: the file and its place there.
struct RunOrigin {
    std::string file;
    std::size_t index = 0;
};

// A run of part that the sum holds already (a report given twice, or a
// merge beside one of its parts) would count twice: false, after saying
// where it was first. A run is known by its times to the microsecond; runs
// that sent nothing have none, and are told apart by nothing.
bool runsAreNew(const std::string& name, const RunFacts& part, const RunFacts& sum,
                const std::vector<RunOrigin>& origins, Console& console)
{
    for (std::size_t i = 0; i < part.runs.size(); ++i) {
        const RunFacts::Span& run = part.runs[i];
        for (std::size_t j = 0; j < sum.runs.size() && run.firstSent; ++j)
            if (sum.runs[j].firstSent == run.firstSent && sum.runs[j].lastDone == run.lastDone
                && sum.runs[j].rateAsked == run.rateAsked) {
                console.complain(name + ": its run " + std::to_string(i + 1) + " is run "
                                 + std::to_string(origins[j].index + 1) + " of " + origins[j].file
                                 + " again: it would count twice");
                return false;
            }
    }
    return true;
}

// The report of the file added to sum and books; false, after saying why,
// when it cannot be read or is no report to add.
bool addFile(const std::string& file, RunFacts& sum, std::vector<RunOrigin>& origins, Tally& books,
             Console& console)
{
    InputFile input(file);
    std::string text;
    if (!input.isOpen() || !input.readAll(text)) {
        console.complain(input.shownName() + ": " + input.problem());
        return false;
    }
    RunFacts part;
    part.expectations = sum.expectations;
    const auto partBooks = std::make_unique<Tally>();
    std::string problem;
    if (!readReport(text, part, *partBooks, problem)) {
        console.complain(input.shownName() + ": " + problem);
        return false;
    }
    if (!runsAreNew(input.shownName(), part, sum, origins, console))
        return false;
    sayTroubles(input.shownName(), part, console);
    const bool first = sum.runs.empty();
    sum.started = first ? part.started : std::min(sum.started, part.started);
    sum.ended = first ? part.ended : std::max(sum.ended, part.ended);
    for (const auto& error : part.errors) {
        const auto known =
            std::find_if(sum.errors.begin(), sum.errors.end(),
                         [&](const auto& each) { return each.first == error.first; });
        if (known == sum.errors.end())
            sum.errors.push_back(error);
        else
            known->second += error.second;
    }
    sum.interrupted = sum.interrupted || part.interrupted;
    for (RunFacts::Connection connection : part.connections) {
        connection.run += int(sum.runs.size());
        sum.connections.push_back(connection);
    }
    for (std::size_t i = 0; i < part.runs.size(); ++i)
        origins.push_back({input.shownName(), i});
    sum.runs.insert(sum.runs.end(), part.runs.begin(), part.runs.end());
    sum.compared = sum.compared || part.compared;
    sum.missing += part.missing;
    sum.expectations = part.expectations;
    books.merge(*partBooks);
    return true;
}

// The times the runs sent over, as the union of their spans: spans apart,
// from the earliest.
std::vector<std::pair<WallTime, WallTime>> unionOf(const std::vector<RunFacts::Span>& runs)
{
    std::vector<std::pair<WallTime, WallTime>> spans;
    for (const RunFacts::Span& run : runs)
        if (run.firstSent && run.lastDone)
            spans.emplace_back(*run.firstSent, *run.lastDone);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<WallTime, WallTime>> apart;
    for (const auto& span : spans)
        if (!apart.empty() && span.first < apart.back().second)
            apart.back().second = std::max(apart.back().second, span.second);
        else
            apart.push_back(span);
    return apart;
}

// How the runs went, by their times: all overlapping, none, or some.
std::string howTheyRan(const std::vector<RunFacts::Span>& runs, std::size_t apart)
{
    const std::size_t timed = std::size_t(std::count_if(
        runs.begin(), runs.end(), [](const RunFacts::Span& run) { return run.firstSent; }));
    const std::string count = std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs");
    if (timed < 2)
        return count + "\n";
    if (apart == 1)
        return count + " in parallel: their times overlap\n";
    if (apart == timed)
        return count + " in sequence: their times do not overlap\n";
    return count + " in parallel and in sequence: " + std::to_string(apart)
           + " spans of time apart\n";
}

// How the merge ends, as a run would: the time the runs sent over (the
// union of theirs), the rates over it, whether a run failed.
RunEnd endOf(const RunFacts& sum, const Tally& books)
{
    WallTime::duration length{};
    for (const auto& [from, to] : unionOf(sum.runs))
        length += to - from;
    // The rate asked over the union: each run's for as long as it sent,
    // where every run was paced.
    const bool paced = std::all_of(sum.runs.begin(), sum.runs.end(),
                                   [](const RunFacts::Span& run) { return run.rateAsked > 0; });
    double asked = 0;
    for (const RunFacts::Span& run : sum.runs)
        if (run.firstSent)
            asked += run.rateAsked
                     * std::chrono::duration<double>(*run.lastDone - *run.firstSent).count();
    const double seconds = std::chrono::duration<double>(length).count();
    RunEnd end;
    end.elapsed = std::chrono::duration_cast<std::chrono::steady_clock::duration>(length);
    end.asked = paced && seconds > 0 ? asked / seconds : 0;
    end.reached = seconds > 0 ? double(books.replies() + books.noAnswersAsked()) / seconds : 0;
    end.failed = sum.interrupted || !sum.errors.empty();
    if (sum.compared)
        end.compared = "the runs' earlier replies";
    end.missing = sum.missing;
    return end;
}

} // namespace

int mergeReports(const SendOptions& options, Console& console, const std::string& version)
{
    // The merged report's file is made first, as a run makes its own.
    ReplacedFile reportFile;
    std::string problem;
    if (!options.reportFile.empty() && options.reportFile != "-"
        && !reportFile.open(options.reportFile, problem)) {
        console.complain("cannot write the report to " + options.reportFile + ": " + problem);
        return Trouble;
    }
    RunFacts sum;
    const auto books = std::make_unique<Tally>();
    std::vector<RunOrigin> origins;
    bool allAdded = true;
    for (const std::string& file : options.mergeReports)
        allAdded = addFile(file, sum, origins, *books, console) && allAdded;
    if (!allAdded)
        return Trouble;
    const RunEnd end = endOf(sum, *books);
    console.write(howTheyRan(sum.runs, unionOf(sum.runs).size()));
    const int status = concludeRun(console, *books, end);
    if (options.reportFile.empty())
        return status;
    sum.version = version;
    sum.elapsed = end.elapsed;
    sum.exitStatus = status;
    sum.rateAsked = end.asked;
    sum.rateReached = end.reached;
    return deliverReport(options.reportFile, reportFile, reportJson(sum, *books), console)
               ? status
               : Trouble;
}
