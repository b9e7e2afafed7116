// One request of the stream checks at a time, on an easy handle it reuses:
// set up with the stream's own headers, connecting to the addresses its
// host's turn was counted for, reading the answer within the bodies' memory
// budget. No errors of its own: whatever happens shows in the transfer's
// result and in what the response read.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "publisher/aggregator/address_rule.h"
#include "publisher/aggregator/checks/body_budget.h"
#include "publisher/aggregator/checks/host_turns.h"
#include "publisher/aggregator/checks/probe.h"
#include "publisher/aggregator/checks/probe_response.h"
#include "publisher/aggregator/peer_rules.h"

namespace morvesk::aggregator {

struct Slot {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr, curl_slist_free_all};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve{nullptr, curl_slist_free_all};
  ProbeResponse response;
  ConnectionGuard guard;
  char error[CURL_ERROR_SIZE] = "";
  std::size_t check = 0;
  HostTurns::Line* line = nullptr;
  bool busy = false;
  bool aside = false;  // unanswered for long: no longer counted in flight
  std::chrono::steady_clock::time_point startedAt{};
  std::size_t id = 0;  // its place among the slots
  BodyBudget* budget = nullptr;
};

// What a request is to be.
struct RequestPlan {
  std::string_view url;  // may hold the blanks players take
  const StreamHeaders& headers;
  // What its host name resolved to; empty for an address written as such.
  const std::vector<std::string>& addresses;
  long milliseconds;  // the time it has
};

// Sets slot's handle up for plan, with the settings' user agent (the
// stream's own, when it names one, goes instead) and media byte goal and the
// peers' authorities and address rule; slot->response reads the answer.
void PrepareRequest(Slot* slot, const RequestPlan& plan, const ProbeSettings& settings,
                    const PeerRules& peers);

struct Endpoint {
  std::string host;  // in lower case; empty: the address cannot be read
  std::string port;
};
Endpoint EndpointOf(std::string_view url);

// How many requests may be open at once within the open-file limit, which
// is raised as far as the hard limit lets it; at least 1, at most wanted.
std::size_t SlotsWithinFileLimit(std::size_t wanted);

}  // namespace morvesk::aggregator
