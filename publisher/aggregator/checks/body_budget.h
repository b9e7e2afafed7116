// How much memory the bodies of the checks' requests in flight may hold
// together. Playlists are read whole (media bytes are only counted), and
// many large ones at once could take the aggregator past any machine's
// memory. A request that would hold more than the budget allows waits
// (libcurl pauses it) until others end; the one that began holding first may
// always go on, so that waiting always ends, and the budget is passed by at
// most one body. Waiting requests go on one at a time, only when they can:
// libcurl keeps what it had read for a paused request, so each needless
// wake would cost memory outside the budget. Pure bookkeeping, no errors.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <unordered_map>

namespace morvesk::aggregator {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t bytes);

  // Whether holder (a request in flight) may hold more bytes beyond what it
  // holds; when not, it waits until NextToGoOn gives it.
  bool MayGrow(std::size_t holder, std::size_t more);
  // What holder holds now; 0 for a body it does not keep (media).
  void Holds(std::size_t holder, std::size_t bytes);
  // Holder's request ended: it holds nothing and waits for nothing.
  void Ended(std::size_t holder);
  // A waiting holder that may go on now: the one that holds first, or else
  // the one that has waited longest once what it asked for fits. It is no
  // longer waiting; nullopt when none may go on.
  std::optional<std::size_t> NextToGoOn();
  bool Waits(std::size_t holder) const;
  // Held up to the budget: no new request should start.
  bool Spent() const { return held_ >= budget_; }

 private:
  void Forget(std::size_t holder);

  const std::size_t budget_;
  std::size_t held_ = 0;
  std::unordered_map<std::size_t, std::size_t> holders_;  // holder -> bytes
  std::deque<std::size_t> order_;                         // holders, the first to hold first
  struct Waiting {
    std::size_t holder, more;
  };
  std::deque<Waiting> waiting_;  // the longest waiting first
};

}  // namespace morvesk::aggregator
