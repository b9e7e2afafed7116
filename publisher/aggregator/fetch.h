// Getting a source playlist: over HTTPS or HTTP with libcurl, or from a local
// file. Certificates are always checked.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <cstdint>
#include <string>

#include "publisher/aggregator/peer_rules.h"

namespace morvesk::aggregator {

struct FetchLimits {
  long connectSeconds = 15;
  long waitSeconds = 30;    // longest time without a byte coming in
  long totalSeconds = 600;  // the whole transfer
  long maxRedirects = 5;
  std::uint64_t maxBytes = 64ull << 20;  // after decompression
};

// source is an http:// or https:// address (any case) or a local file path;
// another "scheme://" or an address libcurl's URL API cannot read fails.
// gzip and deflate replies are accepted and decoded; redirects are followed
// to http and https addresses only, and from https to https only. Inward
// addresses (address_rule.h) are refused unless peers.allowPrivate.
bool FetchSource(const std::string& source, const FetchLimits& limits, const PeerRules& peers,
                 std::string* body, std::string* error);

// source for the report: of an address (any scheme), the user information,
// every query value and the fragment replaced by "***", the rest as libcurl's
// URL API writes it; of an address that it cannot read, only the scheme. A
// file path as it is.
std::string ShownSource(const std::string& source);

}  // namespace morvesk::aggregator
