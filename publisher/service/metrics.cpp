#include "publisher/service/metrics.h"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <utility>

#include "common/protocol/words.h"
#include "publisher/service/metric_families.h"
#include "publisher/service/process_metrics.h"
#include "version.h"

namespace morvesk::service {
namespace {

using prometheus::MetricType;

constexpr RequestType kAllTypes[] = {RequestType::kQueryKey, RequestType::kRequestFile,
                                     RequestType::kDownloadFile, RequestType::kOther};
constexpr Outcome kAllOutcomes[] = {Outcome::kOk,       Outcome::kBadRecord, Outcome::kUnknownBuild,
                                    Outcome::kStaleKey, Outcome::kRefused,   Outcome::kInternal};

// Fine buckets at the low end, where the core answers every post
// (BM_ProtocolRun times a run's four), so that the types stand apart; the
// upper ones catch a disk or a known builds file that holds it up.
const prometheus::Histogram::BucketBoundaries kDurationBuckets = {
    0.00001, 0.000025, 0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025,
    0.005,   0.01,     0.025,   0.05,   0.1,     0.25,   1};

std::string TypeLabel(RequestType type) {
  switch (type) {
    case RequestType::kQueryKey:
      return std::string(protocol::kQueryKey);
    case RequestType::kRequestFile:
      return std::string(protocol::kRequestFile);
    case RequestType::kDownloadFile:
      return std::string(protocol::kDownloadFile);
    case RequestType::kOther:
      break;
  }
  return "other";
}

std::string OutcomeLabel(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kBadRecord:
      return "bad_record";
    case Outcome::kUnknownBuild:
      return "unknown_build";
    case Outcome::kStaleKey:
      return "stale_key";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kInternal:
      break;
  }
  return "internal_error";
}

std::size_t IndexOf(RequestType type) {
  return static_cast<std::size_t>(std::find(std::begin(kAllTypes), std::end(kAllTypes), type) -
                                  std::begin(kAllTypes));
}

std::size_t IndexOf(Outcome outcome) {
  return static_cast<std::size_t>(
      std::find(std::begin(kAllOutcomes), std::end(kAllOutcomes), outcome) -
      std::begin(kAllOutcomes));
}

double UnixSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

void AddKnownBuildsFamilies(const KnownBuildsStatus& status,
                            std::vector<prometheus::MetricFamily>* families) {
  families->push_back(OneSampleFamily("morvesk_service_known_builds",
                                      "Program builds the instance serves: those of the last good "
                                      "read of the known builds file.",
                                      MetricType::Gauge, static_cast<double>(status.builds)));
  families->push_back(OneSampleFamily("morvesk_service_known_builds_reload_timestamp_seconds",
                                      "When the known builds file was last read.",
                                      MetricType::Gauge, UnixSeconds(status.lastRead.time)));
  families->push_back(OneSampleFamily(
      "morvesk_service_known_builds_reload_success",
      "1 when the last read of the known builds file succeeded, else 0 (the builds read before "
      "stay in force).",
      MetricType::Gauge, status.lastRead.good ? 1 : 0));
}

std::vector<prometheus::MetricFamily> StateFamilies(const ServingState& state) {
  std::vector<prometheus::MetricFamily> families;
  if (state.knownBuilds) AddKnownBuildsFamilies(*state.knownBuilds, &families);
  if (state.generation) {
    families.push_back(OneSampleFamily("morvesk_service_generation_info",
                                       "The published generation whose file list is served.",
                                       MetricType::Gauge, 1, {{"generation", *state.generation}}));
  }
  return families;
}

void Append(std::vector<prometheus::MetricFamily> more,
            std::vector<prometheus::MetricFamily>* families) {
  std::move(more.begin(), more.end(), std::back_inserter(*families));
}

}  // namespace

BuildLabels LabelsOfBuild(const KnownBuild& seen, const std::vector<KnownBuild>* inForce,
                          std::string_view ownVersion) {
  if (!inForce) {
    return {seen.version == ownVersion ? seen.version : std::string(kOtherVersion), "unchecked"};
  }
  const bool knownVersion = std::any_of(inForce->begin(), inForce->end(), [&](const KnownBuild& b) {
    return b.version == seen.version;
  });
  const bool listed = std::find(inForce->begin(), inForce->end(), seen) != inForce->end();
  return {knownVersion ? seen.version : std::string(kOtherVersion), listed ? "true" : "false"};
}

ServiceMetrics::ServiceMetrics()
    : requests_(prometheus::BuildCounter()
                    .Name("morvesk_service_requests_total")
                    .Help("Protocol posts answered, by request type and outcome.")
                    .Register(registry_)),
      durations_(prometheus::BuildHistogram()
                     .Name("morvesk_service_request_duration_seconds")
                     .Help("Time the service's core took to answer a protocol post, by type.")
                     .Register(registry_)),
      buildsSeen_(prometheus::BuildCounter()
                      .Name("morvesk_service_builds_seen_total")
                      .Help("Valid client records by the program build they name: its version "
                            "when a known build has it, else \"other\"; whether it is listed.")
                      .Register(registry_)) {
  // Every series there can be, from the start: a rate over a counter that
  // appears only with its first post would miss that post.
  for (const RequestType type : kAllTypes) {
    for (const Outcome outcome : kAllOutcomes) {
      requestCounters_[IndexOf(type)][IndexOf(outcome)] =
          &requests_.Add({{"type", TypeLabel(type)}, {"outcome", OutcomeLabel(outcome)}});
    }
    durationHistograms_[IndexOf(type)] =
        &durations_.Add({{"type", TypeLabel(type)}}, kDurationBuckets);
  }
}

void ServiceMetrics::CountReply(const Reply& reply, double seconds,
                                const KnownBuilds* knownBuilds) {
  try {
    requestCounters_[IndexOf(reply.type)][IndexOf(reply.outcome)]->Increment();
    durationHistograms_[IndexOf(reply.type)]->Observe(seconds);
    if (reply.build) CountBuild(*reply.build, knownBuilds);
  } catch (...) {
    // Memory ran out for a new series: the post is answered all the same.
  }
}

void ServiceMetrics::CountBuild(const KnownBuild& build, const KnownBuilds* knownBuilds) {
  const auto inForce = knownBuilds ? knownBuilds->InForce() : nullptr;
  const BuildLabels labels = LabelsOfBuild(build, inForce.get(), MORVESK_VERSION_TEXT);
  buildsSeen_.Add({{"version", labels.version}, {"listed", labels.listed}}).Increment();
}

bool ServiceMetrics::Text(const ServingState& state, std::string* text, std::string* error) const {
  try {
    std::vector<prometheus::MetricFamily> families = registry_.Collect();
    Append(StateFamilies(state), &families);
    Append(ProcessFamilies(ReadProcessFigures()), &families);
    *text = prometheus::TextSerializer().Serialize(families);
    return true;
  } catch (const std::exception& failure) {
    *error = std::string("cannot write the metrics: ") + failure.what();
  } catch (...) {
    *error = "cannot write the metrics";
  }
  return false;
}

}  // namespace morvesk::service
