// Query keys: random, single use, short-lived, and never more than a fixed
// number of them at once. Safe to use from several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morvesk::server {

// 128 random bits from the system's CSPRNG as 32 lowercase hex digits;
// nullopt when the generator fails.
std::optional<std::string> NewQueryKey();

struct QueryKeyLimits {
  std::chrono::seconds lifetime{120};
  std::size_t capacity = 10000;
};

class QueryKeyStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit QueryKeyStore(QueryKeyLimits limits = {}, Clock clock = std::chrono::steady_clock::now);

  // A fresh key, remembered until redeemed or expired; the oldest key is
  // forgotten when the store is full. nullopt when no key could be made.
  std::optional<std::string> Issue();

  // True, and the key forgotten, when it was issued, not yet redeemed and
  // not expired.
  bool Redeem(std::string_view key);

  std::size_t Size() const;

 private:
  struct Entry {
    std::chrono::steady_clock::time_point expires;
    std::list<std::string>::iterator age;
  };

  void ForgetExpired(std::chrono::steady_clock::time_point now);
  void ForgetOldest();

  const QueryKeyLimits limits_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::list<std::string> oldestFirst_;
  std::unordered_map<std::string, Entry> keys_;
};

}  // namespace morvesk::server
