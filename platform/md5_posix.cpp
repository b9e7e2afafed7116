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

std::array<unsigned char, 16> Md5(std::string_view bytes) {
  std::array<unsigned char, 16> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, Md5Algorithm(), nullptr);
  return digest;
}

}  // namespace platform
