// Which peer addresses sources and stream checks may connect to: a source
// must not turn the aggregator against the publisher's own network. The rule
// is applied to the address a connection is actually opened to, after name
// resolution, so a name that resolves inward is refused as well.
//
// Failures: false, with the reason in *error (plain text for the run report,
// naming the kind of address refused).
#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

#include <string>

namespace morvesk::aggregator {

// True when address may be reached. Refused are the blocks that IANA's
// special-purpose address registries mark as not globally reachable
// (loopback, private, shared, link-local, documentation, benchmarking, ...),
// multicast, the IPv4-mapped, IPv4-compatible, NAT64 (64:ff9b::/96) and 6to4
// (2002::/16) forms of refused IPv4 addresses, and families other than IPv4
// and IPv6.
bool ReachablePeer(const sockaddr* address, std::string* error);

// The same for a numeric address text ("10.0.0.1", "::ffff:127.0.0.1");
// an unparsable text is refused.
bool ReachablePeer(const std::string& numeric, std::string* error);

// Set by the guard on a transfer that tried to open a refused connection.
struct ConnectionGuard {
  bool allowPrivate = false;
  std::string refused;  // "refused address 127.0.0.1 (loopback)"; empty: none refused
};

// Makes every connection of curl pass through guard (which must outlive the
// transfer): a refused address gets no socket, and curl fails to connect.
void GuardConnections(CURL* curl, ConnectionGuard* guard);

}  // namespace morvesk::aggregator
