// Host names looked up beside the checks' one thread: the checks learn which
// names share an address before they connect to any, and no transfer waits
// while a name server answers. A few threads call getaddrinfo; the checks'
// thread collects the answers. No errors of its own: a name that cannot be
// looked up comes back with no address.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvesk::aggregator {

// The numeric form of a host that is an address ("10.0.0.1", "[::1]");
// nullopt for a name.
std::optional<std::string> LiteralAddress(std::string_view host);

class Resolver {
 public:
  struct Answer {
    std::string name;
    std::vector<std::string> addresses;  // numeric, in getaddrinfo's order; empty: none
  };

  // wake is called on a lookup thread after each answer, so that the checks'
  // thread stops waiting (curl_multi_wakeup).
  Resolver(std::size_t threads, std::function<void()> wake);
  // Drops the names not looked up yet and waits for the lookups under way,
  // which getaddrinfo gives no way to stop.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Looks name up; its answer comes once through TakeAnswers.
  void Ask(std::string name);
  std::vector<Answer> TakeAnswers();

 private:
  void LookUp();

  const std::size_t most_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::deque<std::string> names_;
  std::vector<Answer> answers_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace morvesk::aggregator
