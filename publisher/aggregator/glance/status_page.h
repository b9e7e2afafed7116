// status.html, the page beside the report that shows the last runs at a
// glance: each run's time, duration and outcome; every source's state over
// the runs; the streams by class as a chart; the streams removed and
// returned in the last run. One file with its style inline: it fetches
// nothing, runs no script, and is not published.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <filesystem>
#include <string>

#include "publisher/aggregator/glance/run_history.h"
#include "publisher/aggregator/report.h"

namespace morvesk::aggregator {

inline constexpr char kStatusPage[] = "status.html";

// The page for history, whose newest run is the one report tells of (the
// names of the streams removed and returned come from the report).
std::string StatusPageHtml(const RunHistory& history, const RunReport& report);

// Replaces dir/kStatusPage as one step, readable by its owner's group only,
// as the report, since it names every source: the aggregator's own group, or
// the group named (nginx's workers', for the admin location), which the
// aggregator must be a member of.
bool WriteStatusPage(const std::filesystem::path& dir, const std::string& html,
                     const std::string& group, std::string* error);

}  // namespace morvesk::aggregator
