// Checking whether streams play: every stream's address is fetched as a
// player would (HLS followed to one segment), many at once on libcurl's
// multi interface in this one thread, a few at a time per host; a request
// its host leaves unanswered for a second stops counting for either. Raises
// the open-file soft limit as far as its requests need, up to the hard
// limit, and checks fewer at once when that is not enough. Never throws;
// whatever happens to a check ends in its result's class and detail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "publisher/aggregator/checks/hls.h"
#include "publisher/aggregator/checks/stream_class.h"
#include "publisher/aggregator/checks/stream_headers.h"
#include "publisher/aggregator/peer_rules.h"
#include "publisher/aggregator/progress.h"

namespace morvesk::aggregator {

struct ProbeSettings {
  std::size_t concurrency = 256;  // checks in flight
  std::size_t perHost = 4;        // requests in flight to one host
  long timeoutSeconds = 15;       // one attempt's requests in flight, together
  int retries = 1;                // of a transient result
  std::uint64_t minBytes = 65536;
  std::string userAgent = "VLC/3.0.20 LibVLC/3.0.20";
  long retryPauseMilliseconds = 1000;
  long budgetSeconds = 1800;                          // for all the checks of a run
  std::uint64_t bodyBytes = std::uint64_t{64} << 20;  // the bodies in flight together
};

struct ProbeTarget {
  std::string address;    // as the entry writes it; what is requested is RequestedAddress's
  StreamHeaders headers;  // sent with every request; the settings' User-Agent when none
};

struct ProbeResult {
  StreamClass streamClass = StreamClass::kUnchecked;
  std::string detail;
  long status = 0;  // the last HTTP status seen; 0 when none came
  double seconds = 0;
  MasterFigures master;      // the most the master playlists on the way offered
  bool outOfBudget = false;  // unchecked: the run's budget ran out before its check ended
};

// One result per target, in the targets' order. Addresses that are not http
// or https, and addresses the address rule refuses (unless
// peers.allowPrivate), are unchecked, and so are the checks still under way
// or waiting when budgetSeconds have passed: they end then, so that no host
// can hold a run. progress (may be null) is told as each check ends.
std::vector<ProbeResult> ProbeStreams(const std::vector<ProbeTarget>& targets,
                                      const ProbeSettings& settings, const PeerRules& peers,
                                      Progress* progress = nullptr);

}  // namespace morvesk::aggregator
