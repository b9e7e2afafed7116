// What a run leaves for the publisher to see at a glance, once it is over:
// the run history moved on by it, status.html beside the report, and the
// textfile in node_exporter's folder. Never fails the run: whatever could not
// be done is said in the report's glance member, and the run ends as it
// would have.
#pragma once

#include "publisher/aggregator/config.h"
#include "publisher/aggregator/report.h"

namespace morvesk::aggregator {

// report is the finished run's, its times set. The history and the page go
// into config.outDir (made when missing), the textfile into
// config.textfileDir.
void ShowAtAGlance(const Config& config, RunReport* report);

}  // namespace morvesk::aggregator
