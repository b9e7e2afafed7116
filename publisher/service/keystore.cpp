#include "publisher/service/keystore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>

#include "common/util/failure.h"
#include "publisher/service/secretfile.h"

namespace morvesk::service {
using failure::Fail;
namespace {

constexpr std::size_t kNonceBytes = 8;
constexpr std::size_t kMacBytes = 16;  // of the 32 HMAC-SHA256 gives
constexpr std::size_t kMaxSecretBytes = 4096;

std::string Hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::optional<std::string> RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return std::nullopt;
  }
  return bytes;
}

long long UnixSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

bool NewKeySecret(std::string* secret, std::string* error) {
  auto bytes = RandomBytes(kMinKeySecretBytes);
  if (!bytes) return Fail(error, "cannot make a key secret");
  *secret = std::move(*bytes);
  return true;
}

bool ReadKeySecretFile(const std::string& file, std::string* secret, std::string* error) {
  if (!ReadSecretFile(file, "the key secret file", kMaxSecretBytes + 1, secret, error)) {
    return false;
  }
  if (secret->size() < kMinKeySecretBytes || secret->size() > kMaxSecretBytes) {
    return Fail(error, "the key secret file " + file + " must hold 32 to 4096 bytes");
  }
  return true;
}

QueryKeys::QueryKeys(std::string secret, std::chrono::seconds lifetime, Clock clock)
    : secret_(std::move(secret)), lifetime_(lifetime), clock_(std::move(clock)) {}

std::optional<std::string> QueryKeys::Issue() const {
  const auto nonce = RandomBytes(kNonceBytes);
  if (!nonce) return std::nullopt;
  const std::string signedPart =
      std::to_string(UnixSeconds(clock_() + lifetime_)) + "." +
      Hex(reinterpret_cast<const unsigned char*>(nonce->data()), nonce->size());
  const std::string mac = Mac(signedPart);
  if (mac.empty()) return std::nullopt;
  return signedPart + "." + mac;
}

bool QueryKeys::Accept(std::string_view key) const {
  const std::size_t macStart = key.rfind('.');
  const std::size_t expiryEnd = key.find('.');
  if (macStart == std::string_view::npos || expiryEnd == macStart) return false;
  const std::string_view signedPart = key.substr(0, macStart);
  const std::string expected = Mac(signedPart);
  const std::string_view mac = key.substr(macStart + 1);
  if (expected.empty() || mac.size() != expected.size() ||
      CRYPTO_memcmp(mac.data(), expected.data(), mac.size()) != 0) {
    return false;
  }
  long long expiry = 0;
  const auto [end, failure] = std::from_chars(key.data(), key.data() + expiryEnd, expiry);
  return failure == std::errc() && end == key.data() + expiryEnd && UnixSeconds(clock_()) < expiry;
}

std::string QueryKeys::Mac(std::string_view signedPart) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
            reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(),
            mac.data(), &length) ||
      length < kMacBytes) {
    return {};
  }
  return Hex(mac.data(), kMacBytes);
}

}  // namespace morvesk::service
