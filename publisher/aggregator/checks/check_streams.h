// The stream checks as a step of a run: every merged stream is probed, the
// publishing rules leave out the dead and the long-failing, checks.jsonl
// tells each stream's result, and the state folder remembers the run.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <vector>

#include "publisher/aggregator/channels.h"
#include "publisher/aggregator/checks/probe_state.h"
#include "publisher/aggregator/config.h"
#include "publisher/aggregator/playlist.h"
#include "publisher/aggregator/report.h"

namespace morvesk::aggregator {

inline constexpr char kChecksFile[] = "checks.jsonl";

// Probes *streams and removes from it those the rules leave out, keeping the
// order; *figures gets what the checks found of each stream kept, for the
// ranking of a channel's variants. *next is what the state folder is to
// remember of this run: the run saves it (SaveProbeState) only once its
// outputs are written and published, so that a run that fails later counts
// for nothing. progress (may be null) is told as each stream's check ends.
// Fails when checks.jsonl cannot be written.
bool CheckStreams(const Config& config, Progress* progress, std::vector<Stream>* streams,
                  std::vector<VariantFigures>* figures, CheckReport* report, ProbeState* next,
                  std::string* error);

}  // namespace morvesk::aggregator
