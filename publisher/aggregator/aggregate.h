// One run of the aggregator: fetch and read every source, merge, write the
// outputs, publish them when asked. Never throws; the report says what
// happened and, in error, why the run failed: a run's outcome is data of the
// report, which is written whether the run succeeded or not.
#pragma once

#include "publisher/aggregator/config.h"
#include "publisher/aggregator/progress.h"
#include "publisher/aggregator/report.h"

namespace morvesk::aggregator {

// Fails (and then writes and publishes nothing) when config.outDir cannot
// be made, there is no source, no archiver or one that is not a Windows x64
// console program (unless config.allowAnyArchiver), more than
// config.maxFailedShare of the sources failed, or no stream was read. Fails
// after writing the outputs, publishing nothing, when the new archive is more
// than config.maxGrowth times the current one and config.force is not set.
// report.json (mode 0640) is written into config.outDir in every case where
// the folder can be made, after what glance/glance.h leaves (run history,
// status.html, the textfile). The stream checks' state is saved only by a run
// that succeeded. progress, when not null, is told how the fetching and the
// checks go.
RunReport Aggregate(const Config& config, Progress* progress = nullptr);

}  // namespace morvesk::aggregator
