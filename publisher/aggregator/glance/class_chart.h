// The streams of the last runs by class as an SVG bar chart, drawn here so
// the status page needs no script and nothing from the network: one stacked
// bar a run, oldest left; a run without checks leaves its place empty.
// Pure functions.
#pragma once

#include <string>
#include <vector>

#include "publisher/aggregator/glance/run_history.h"

namespace morvesk::aggregator {

std::string ClassChartSvg(const std::vector<RunRecord>& runs);

// The colour a class is drawn in, for the page's legend: "#2e7d32".
const char* ClassColour(const std::string& className);

}  // namespace morvesk::aggregator
