#include "common/cipher/hash.h"

#include <optional>

#include "common/platform/md5.h"

namespace morvesk::hash {

std::string md5(std::string_view text) {
  const std::optional<platform::Md5Digest> digest = platform::Md5(text);
  if (!digest) return {};
  std::string hex(2 * digest->size(), '\0');
  WriteHex(*digest, hex.data());
  return hex;
}

void WriteHex(const platform::Md5Digest& digest, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const unsigned char byte : digest) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0F];
  }
}

}  // namespace morvesk::hash
