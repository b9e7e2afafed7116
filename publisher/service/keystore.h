// Query keys that need no shared state: a key carries its expiry time and a
// random nonce, signed with HMAC-SHA256 under a secret that every instance of
// the service shares. Any instance accepts what any other issued, and a
// restart loses none. A key may be used more than once within its lifetime:
// single use would need state shared by all instances, and it would protect
// little, since every copy of the program holds what it takes to ask for keys.
// Safe to use from several threads.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvesk::service {

// The shortest secret accepted, in bytes.
inline constexpr std::size_t kMinKeySecretBytes = 32;

// A fresh random secret of kMinKeySecretBytes for a service that shares its
// keys with no other instance; fails when the generator does.
bool NewKeySecret(std::string* secret, std::string* error);

// The secret in file: its bytes, at least kMinKeySecretBytes and at most
// 4096, in a file only its owner may access (see secretfile.h). *error never
// holds the secret.
bool ReadKeySecretFile(const std::string& file, std::string* secret, std::string* error);

class QueryKeys {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit QueryKeys(std::string secret, std::chrono::seconds lifetime = std::chrono::seconds(120),
                     Clock clock = std::chrono::system_clock::now);

  // "<expiry>.<nonce>.<mac>": decimal Unix seconds, 16 and 32 lowercase hex
  // digits. nullopt when no random nonce could be had.
  std::optional<std::string> Issue() const;

  // True for a key issued under the same secret that has not expired.
  bool Accept(std::string_view key) const;

 private:
  std::string Mac(std::string_view signedPart) const;

  const std::string secret_;
  const std::chrono::seconds lifetime_;
  const Clock clock_;
};

}  // namespace morvesk::service
