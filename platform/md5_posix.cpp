#include <openssl/evp.h>

#include "platform/md5.h"

namespace platform {

namespace {

// Fetched once: an implicit fetch on every digest costs more than hashing
// the 33-character keys the cipher feeds in.
const EVP_MD* Md5Algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return algorithm;
}

}  // namespace

std::optional<Md5Digest> Md5(std::string_view bytes) {
  Md5Digest digest{};
  unsigned int length = 0;
  if (Md5Algorithm() == nullptr ||
      EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, Md5Algorithm(), nullptr) !=
          1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace platform
