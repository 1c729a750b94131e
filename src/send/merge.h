#pragma once

// obrantis-send --merge: the reports of runs made on other machines or at
// other times, added up as one run's. Counts, codes and troubles are
// summed, histograms added bucket by bucket (so that the percentiles are
// those of one run that had recorded every message), and the rate is the
// messages done over the union of the times the runs sent over; runs whose
// times overlap ran in parallel, the others in sequence. A run that two
// reports hold (one report given twice, a merge beside one of its parts)
// is refused, as it would count twice. The summary is a run's, and so are
// the report written and the exit status.

#include "options.h"

#include <string>

class Console;

// options.mergeReports: the reports; options.reportFile: where the merged
// report goes, if anywhere. version: the program's, for that report.
int mergeReports(const SendOptions& options, Console& console, const std::string& version);
