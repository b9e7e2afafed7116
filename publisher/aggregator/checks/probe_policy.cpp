#include "publisher/aggregator/checks/probe_policy.h"

namespace morvesk::aggregator {

AddressRecord NextRecord(const AddressRecord& previous, StreamClass streamClass) {
  AddressRecord next = previous;
  switch (streamClass) {
    case StreamClass::kAlive:
      next.runsWithoutAlive = 0;
      break;
    case StreamClass::kDead:
    case StreamClass::kTransient:
    case StreamClass::kCertificate:
      ++next.runsWithoutAlive;
      break;
    case StreamClass::kBlocked:
    case StreamClass::kUnchecked:
      break;
  }
  next.deadRuns = streamClass == StreamClass::kDead ? previous.deadRuns + 1 : 0;
  return next;
}

Verdict Decide(const AddressRecord& record, StreamClass streamClass, const PublishRules& rules) {
  if (streamClass == StreamClass::kDead && record.deadRuns >= rules.deadAfterRuns) {
    return Verdict::kRemovedDead;
  }
  const bool unsure =
      streamClass == StreamClass::kTransient || streamClass == StreamClass::kCertificate;
  if (unsure && record.runsWithoutAlive >= rules.dropAfterRunsWithoutAlive) {
    return Verdict::kRemovedStale;
  }
  return Verdict::kPublish;
}

}  // namespace morvesk::aggregator
