// What every request of the aggregator shares, a source's fetch and a stream
// check alike: http and https only, certificates always checked, the address
// rule on every connection, no signals (the stream checks run many requests
// in one thread), libcurl's message for a failure in the caller's buffer.
// No failure case: libcurl takes each of these options; what a request
// meets later shows in its transfer's result.
#pragma once

#include <curl/curl.h>

#include <string>

#include "publisher/aggregator/address_rule.h"
#include "publisher/aggregator/peer_rules.h"

namespace morvesk::aggregator {

struct RequestSetup {
  const char* url = nullptr;
  const char* userAgent = nullptr;
  // The Accept-Encoding offered, whose answers libcurl decodes; "" offers
  // every encoding it can decode.
  const char* acceptEncoding = "";
  const PeerRules* peers = nullptr;  // its authorities; nullptr: the system's
  curl_write_callback write = nullptr;
  void* writeData = nullptr;
  char* errorBuffer = nullptr;       // CURL_ERROR_SIZE bytes, or nullptr
  ConnectionGuard* guard = nullptr;  // must outlive the transfer
};

// Sets these options on curl (a new handle, or one after curl_easy_reset);
// the caller adds its own time limits, redirects and headers. guard is to
// hold the peers' address rule.
void SetUpRequest(CURL* curl, const RequestSetup& setup);

}  // namespace morvesk::aggregator
