#include "conclusion.h"

#include "besidefile.h"
#include "console.h"
#include "exitstatus.h"
#include "options.h"

int concludeRun(Console& console, const Tally& all, const RunEnd& end)
{
    console.write(all.summary(end.elapsed, end.reached, end.asked));
    // With --accept, an AA may be what fails: say so, in its own words.
    if (!end.accepted.empty() && all.refusals() > 0)
        console.write(std::to_string(all.refusals()) + (all.refusals() == 1 ? " reply" : " replies")
                      + " not accepted: --accept takes " + acceptedText(end.accepted) + "\n");
    int status = Success;
    if (end.stopSignal != 0)
        status = stoppedBy(end.stopSignal);
    else if (end.failed || all.lost() > 0)
        status = Trouble;
    else if (all.refusals() > 0 || all.mismatches() > 0 || all.expectFailed() > 0
             || all.repliesTooMany() > 0)
        status = Unmet;
    if (!end.compared.empty()) {
        console.write("compared with " + end.compared + ": " + std::to_string(all.same())
                      + " the same, " + std::to_string(all.different()) + " different, "
                      + std::to_string(end.missing) + " missing, " + std::to_string(all.extra())
                      + " extra\n");
        if (status == Success && (all.different() > 0 || end.missing > 0 || all.extra() > 0))
            status = Unmet;
    }
    return status;
}

bool deliverReport(const std::string& reportFile, ReplacedFile& file, const std::string& json,
                   Console& console)
{
    std::string problem;
    if (reportFile == "-") {
        if (console.show(json, Show::Raw, problem))
            return true;
        console.complain("cannot write the report to standard output: " + problem);
        return false;
    }
    if (file.commit(json, problem))
        return true;
    console.complain("cannot write the report to " + reportFile + ": " + problem);
    return false;
}
