// A fleet of stream servers in one process for the stream checks: it listens
// on 0.0.0.0, so inside a network namespace with only loopback it answers
// every 127.x.y.z address (and any other address routed to lo), and tells
// hosts apart by the local address a connection reached. Plain HTTP only.
//
// A stream is /k/<kind>/<id>/…; the kind says how it behaves (FleetKinds();
// besides them "hd" and "sd", masters whose variants name resolutions up to
// 1920x1080 and 720x576). The server records, per stream id, the requests and
// the headers each carried, and per host the most requests in flight at
// once. The kinds of FleetOwnHeaders() answer 403 to any request without
// their headers, each written in one of the forms sources use.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace morvesk::test {

struct FleetRequest {
  std::string path, userAgent, referer;
  std::map<std::string, std::string> headers;  // by name in lower case
};

struct FleetOptions {
  int port = 0;
  int delayMilliseconds = 0;  // before every answer
  // The first byte of the "slow" kind and of "large": late, but well before
  // the checks take a request for unanswered (a second).
  int slowMilliseconds = 500;
  std::string otherHost = "127.0.99.1";  // where the "redirect" kind sends players
  int largeSegments = 40000;             // the "large" kind's playlist: about 28 bytes each
  // Real media for checkers that decode (a TS segment, MPEG audio); empty:
  // bytes that only look like them.
  std::string segment, audio;
};

class FleetServer {
 public:
  explicit FleetServer(FleetOptions options);
  ~FleetServer();  // closes every connection, held ones included, and waits for them
  FleetServer(const FleetServer&) = delete;
  FleetServer& operator=(const FleetServer&) = delete;

  std::string StartError() const;  // empty when listening
  // The requests of one stream id so far.
  std::vector<FleetRequest> Requests(const std::string& id) const;
  // Host (local address) -> the most requests in flight at once, each counted
  // until its answer starts.
  std::map<std::string, int> MostInFlight() const;
  // From now on the "revive" kind answers as a playing stream.
  void Revive();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The kinds the fleet knows, in the order of FleetKinds().
struct FleetKind {
  const char* name;
  const char* expectedClass;
  int requests;  // requests one check makes with one retry; 0: not counted
};
const std::vector<FleetKind>& FleetKinds();

// The playlist entry of stream id of kind on host: #EXTINF line, the header
// options the kind needs, the address; each line ending in "\n".
std::string FleetEntry(const std::string& kind, const std::string& id, const std::string& host,
                       int port);
// The entry's address line as written, with what a kind writes after a "|".
std::string FleetAddress(const std::string& kind, const std::string& id, const std::string& host,
                         int port);

// The headers a kind insists on, by name in lower case; none for most kinds.
std::map<std::string, std::string> FleetOwnHeaders(const std::string& kind);

}  // namespace morvesk::test
