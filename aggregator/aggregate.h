// One run of the aggregator: fetch and read every source, merge, write the
// outputs, publish them when asked. Never throws; the report says what
// happened and, in error, why the run failed.
#pragma once

#include "aggregator/config.h"
#include "aggregator/report.h"

namespace morvesk::aggregator {

// Fails (and then writes and publishes nothing) when there is no source, no
// archiver, more than config.maxFailedShare of the sources failed, or no
// stream was read. report.json is written into config.outDir in every case
// where the folder can be made.
RunReport Aggregate(const Config& config);

}  // namespace morvesk::aggregator
