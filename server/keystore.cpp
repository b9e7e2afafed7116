#include "server/keystore.h"

#include <openssl/rand.h>

#include <array>

namespace morvesk::server {

std::optional<std::string> NewQueryKey() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char byte : bytes) {
    key += kDigits[byte >> 4];
    key += kDigits[byte & 0x0f];
  }
  return key;
}

QueryKeyStore::QueryKeyStore(QueryKeyLimits limits, Clock clock)
    : limits_(limits), clock_(std::move(clock)) {}

std::optional<std::string> QueryKeyStore::Issue() {
  auto key = NewQueryKey();
  if (!key) return std::nullopt;
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  ForgetExpired(now);
  while (!keys_.empty() && keys_.size() >= limits_.capacity) ForgetOldest();
  if (limits_.capacity == 0) return std::nullopt;
  oldestFirst_.push_back(*key);
  keys_[*key] = Entry{now + limits_.lifetime, std::prev(oldestFirst_.end())};
  return key;
}

bool QueryKeyStore::Redeem(std::string_view key) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  ForgetExpired(now);
  const auto found = keys_.find(std::string(key));
  if (found == keys_.end()) return false;
  oldestFirst_.erase(found->second.age);
  keys_.erase(found);
  return true;
}

std::size_t QueryKeyStore::Size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

// Every key lives equally long, so the oldest keys expire first.
void QueryKeyStore::ForgetExpired(std::chrono::steady_clock::time_point now) {
  while (!oldestFirst_.empty()) {
    const auto oldest = keys_.find(oldestFirst_.front());
    if (oldest != keys_.end() && oldest->second.expires > now) return;
    ForgetOldest();
  }
}

void QueryKeyStore::ForgetOldest() {
  keys_.erase(oldestFirst_.front());
  oldestFirst_.pop_front();
}

}  // namespace morvesk::server
