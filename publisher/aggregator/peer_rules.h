// Which servers a run may connect to and which authorities vouch for them:
// one setting for fetching sources and for checking streams, so that the
// two never trust differently.
#pragma once

#include <string>

namespace morvesk::aggregator {

struct PeerRules {
  // PEM file of the authorities trusted for https; empty: the system's.
  std::string caBundle;
  // Lifts the address rule (address_rule.h), for tests and labs.
  bool allowPrivate = false;
};

}  // namespace morvesk::aggregator
