// The figures of one service instance in Prometheus's text format: the
// protocol posts by type and outcome, how long the core took to answer each
// type, the program builds seen; and, read at each scrape, the known builds
// and the generation the instance serves, and the process's own figures.
// Label values come from fixed sets only, never from what a client sent.
// Safe to use from many threads; nothing here throws.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publisher/service/knownbuilds.h"
#include "publisher/service/protocol.h"

namespace morvesk::service {

// The content type of the text exposition, for the front that serves it.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// What the instance serves by, as a scrape finds it.
struct ServingState {
  std::optional<KnownBuildsStatus> knownBuilds;  // nullopt: no known builds file, all are served
  std::optional<std::string> generation;         // the generation whose list is served
};

// A build a client record named, as its labels.
struct BuildLabels {
  std::string version;  // its version, or kOtherVersion
  std::string listed;   // "true", "false", or "unchecked" with no known builds file
  bool operator==(const BuildLabels&) const = default;
};

// The version label of every build whose version is none of those allowed.
inline constexpr std::string_view kOtherVersion = "other";

// The labels of seen: its version when a build in force has that version
// (with no known builds file, inForce null, when it is ownVersion, the
// service's), else kOtherVersion; whether inForce lists the build itself.
BuildLabels LabelsOfBuild(const KnownBuild& seen, const std::vector<KnownBuild>* inForce,
                          std::string_view ownVersion);

class ServiceMetrics {
 public:
  ServiceMetrics();
  ServiceMetrics(const ServiceMetrics&) = delete;
  ServiceMetrics& operator=(const ServiceMetrics&) = delete;

  // Counts one answered post that took seconds to answer, and the build its
  // record named (reply.build) labelled against knownBuilds' builds in force;
  // knownBuilds null: the service has no known builds file.
  void CountReply(const Reply& reply, double seconds, const KnownBuilds* knownBuilds);

  // The whole text exposition: the counts so far, state and the process's figures.
  bool Text(const ServingState& state, std::string* text, std::string* error) const;

 private:
  void CountBuild(const KnownBuild& build, const KnownBuilds* knownBuilds);

  static constexpr std::size_t kTypes = 4;     // RequestType's values
  static constexpr std::size_t kOutcomes = 6;  // Outcome's values

  prometheus::Registry registry_;
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& durations_;
  prometheus::Family<prometheus::Counter>& buildsSeen_;
  // Looked up once here, so that counting a post takes no lookup by labels.
  std::array<std::array<prometheus::Counter*, kOutcomes>, kTypes> requestCounters_{};
  std::array<prometheus::Histogram*, kTypes> durationHistograms_{};
};

}  // namespace morvesk::service
