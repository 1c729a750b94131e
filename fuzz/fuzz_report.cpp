// obrantis-send's reader of reports (--merge) from any bytes: refused with
// a reason, or a report that, written again as a merge writes it, reads
// back to the same report.

#include "report.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_report.cpp:%d: the check failed\n", line);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RunFacts facts;
    const auto tally = std::make_unique<Tally>();
    std::string problem;
    if (!readReport(text, facts, *tally, problem)) {
        check(!problem.empty());
        return 0;
    }
    check(!facts.runs.empty());
    const std::string written = reportJson(facts, *tally);
    RunFacts again;
    const auto againTally = std::make_unique<Tally>();
    check(readReport(written, again, *againTally, problem));
    check(reportJson(again, *againTally) == written);
    check(againTally->fromDue() == tally->fromDue()
          && againTally->fromSending() == tally->fromSending());
    return 0;
}
