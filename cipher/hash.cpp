#include "cipher/hash.h"

#include <optional>

#include "platform/md5.h"

namespace morvesk::hash {

std::string md5(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::optional<platform::Md5Digest> digest = platform::Md5(text);
  if (!digest) return {};
  std::string hex;
  hex.reserve(32);
  for (const unsigned char byte : *digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

}  // namespace morvesk::hash
