// The stream checks' memory between runs: one file in the state folder,
// one line per address.
//
// Failures: false, with the reason in *error (plain text for the run report).
// A state that cannot be loaded is no failure: the run counts as a first one.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

#include "publisher/aggregator/checks/probe_policy.h"

namespace morvesk::aggregator {

inline constexpr char kProbeStateFile[] = "stream-checks.state";

using ProbeState = std::unordered_map<std::string, AddressRecord>;

struct LoadedState {
  ProbeState records;
  // Why the run counts as a first one; empty when an earlier state was read.
  std::string firstRun;
};

// A missing folder or file, or one that cannot be read whole, gives an empty
// state and says so in firstRun.
LoadedState LoadProbeState(const std::filesystem::path& dir);

// Writes the state durably (durable_file.h), so a run that stops half-way
// leaves the earlier state whole; makes dir when it is missing.
bool SaveProbeState(const std::filesystem::path& dir, const ProbeState& state, std::string* error);

}  // namespace morvesk::aggregator
