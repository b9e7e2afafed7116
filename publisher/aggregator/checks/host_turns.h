// Whose request goes next in the stream checks: each host a few requests at
// a time, a host being every name that resolves to one address, so that
// many names of one server cannot hold more of its requests (and their
// bodies) in flight than one name. A check waits in its host's line; the
// hosts take turns. No errors of its own: a name that resolves to nothing
// gives its checks back through TakeNotFound.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "publisher/aggregator/checks/resolver.h"

namespace morvesk::aggregator {

class HostTurns {
 public:
  struct Line;  // one host's checks, waiting and in flight

  struct Turn {
    std::size_t check;
    Line* line;  // to hand back to Ended
  };

  HostTurns(std::size_t perHost, Resolver* resolver);

  // Queues check's next request, to host name (a name in lower case, or an
  // address), behind the checks waiting there or, atFront, before them.
  void Add(std::size_t check, const std::string& name, bool atFront);
  // Takes the resolver's answers; the checks whose name resolved to nothing.
  std::vector<std::size_t> TakeNotFound();
  // The next check whose host may take one more request, now counted in
  // flight there; nullopt when no host may.
  std::optional<Turn> Next();
  // A request that Next gave has ended.
  void Ended(Line* line);
  // What name resolved to, for libcurl to connect to without looking it up
  // again (and perhaps finding another address); empty for an address
  // written as such, or a name not looked up yet.
  const std::vector<std::string>& AddressesOf(const std::string& name) const;
  // Forgets every waiting check (the requests in flight are the caller's).
  void Clear();

  struct Line {
    std::size_t inFlight = 0;
    std::deque<std::size_t> waiting;
    bool listed = false;  // among the lines whose turn is due
  };

 private:
  struct Name {
    bool answered = false;
    std::vector<std::string> addresses;  // empty once answered: not found
    Line* line = nullptr;
    std::vector<std::pair<std::size_t, bool>> parked;  // checks (atFront) awaiting the answer
  };

  void Place(Name* name, std::size_t check, bool atFront);
  void Resolved(Name* name, std::vector<std::string> addresses);
  void MarkReady(Line* line);

  const std::size_t perHost_;
  Resolver* resolver_;
  std::unordered_map<std::string, Name> names_;
  std::unordered_map<std::string, Line> lines_;  // by the lowest of a name's addresses
  std::deque<Line*> ready_;
  std::vector<std::size_t> notFound_;
};

}  // namespace morvesk::aggregator
