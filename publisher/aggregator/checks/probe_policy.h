// Which checked streams are published, from this run's class and what the
// earlier runs left in the state. Pure functions.
#pragma once

#include "publisher/aggregator/checks/stream_class.h"

namespace morvesk::aggregator {

// What the rules need of one address from run to run.
struct AddressRecord {
  int deadRuns = 0;          // consecutive runs found dead
  int runsWithoutAlive = 0;  // consecutive runs found dead, transient or certificate
  bool published = false;    // in the last run's outputs
};

struct PublishRules {
  int deadAfterRuns = 2;
  int dropAfterRunsWithoutAlive = 14;
};

enum class Verdict { kPublish, kRemovedDead, kRemovedStale };

// The record after a run that found the stream streamClass. Blocked and
// unchecked streams say nothing of whether they play: they leave the count
// of runs without alive as it was.
AddressRecord NextRecord(const AddressRecord& previous, StreamClass streamClass);

// Dead streams go once dead in deadAfterRuns consecutive runs, transient and
// certificate ones after dropAfterRunsWithoutAlive runs without alive;
// alive, blocked and unchecked streams are published. record is NextRecord's.
Verdict Decide(const AddressRecord& record, StreamClass streamClass, const PublishRules& rules);

}  // namespace morvesk::aggregator
