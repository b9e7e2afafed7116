#include <openssl/evp.h>

#include "common/platform/md5.h"

namespace morvesk::platform {

namespace {

// Fetched once: an implicit fetch on every digest costs more than hashing
// the 33-character keys the cipher feeds in.
const EVP_MD* Md5Algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return algorithm;
}

// One context per thread, used again for every digest: the cipher digests
// 162 short keys per message, and making and freeing a context for each cost
// more than the hashing.
EVP_MD_CTX* ThreadContext() {
  struct Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
  };
  thread_local const Context held;
  return held.context;
}

}  // namespace

std::optional<Md5Digest> Md5(std::string_view bytes) {
  Md5Digest digest{};
  unsigned int length = 0;
  EVP_MD_CTX* const context = ThreadContext();
  if (Md5Algorithm() == nullptr || context == nullptr ||
      EVP_DigestInit_ex2(context, Md5Algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace morvesk::platform
