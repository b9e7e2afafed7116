// The run's figures for node_exporter's textfile collector, in Prometheus's
// text format: the run's time and outcome, its sources, entries and streams,
// and what the history carries over runs (the last success, each source's
// failures in a row, the alive share of the run with checks before). Every
// figure is a gauge named morvesk_aggregate_*; sources are labelled as the
// report shows them.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <filesystem>
#include <string>

#include "publisher/aggregator/glance/run_history.h"

namespace morvesk::aggregator {

inline constexpr char kTextfile[] = "morvesk-aggregate.prom";

// The figures of history's newest run, which is the run just done. Fails
// only when the metrics library refuses a figure.
bool TextfileText(const RunHistory& history, std::string* text, std::string* error);

// Replaces dir/kTextfile with text as one step (node_exporter never reads
// half a file), readable by everyone: node_exporter runs as a user of its own.
// The folder is not made: it is node_exporter's.
bool WriteTextfile(const std::filesystem::path& dir, const std::string& text, std::string* error);

}  // namespace morvesk::aggregator
