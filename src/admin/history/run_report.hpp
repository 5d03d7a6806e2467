// The report of one run as one self-contained HTML page: a summary, a
// timeline per server (one bar per step on a common time axis, in inline
// SVG), every step in a table, the failures with their reasons and what is
// left to do with the command that resumes it. No script, and nothing it
// fetches: readable when mailed or attached to a ticket, on a phone and printed.
#pragma once

#include <string>

#include "admin/history/run_history.hpp"

namespace gorv::admin::history {

// The page; every text from the history is escaped.
std::string renderRunReport(const RunRecord& run);

// "admin_report-<run>.html" beside the configuration file (and the log).
std::string reportFilePath(const std::string& configFilePath, const std::string& runId);

}  // namespace gorv::admin::history
