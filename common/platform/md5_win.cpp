#include <windows.h>

#include "common/platform/md5.h"

// After windows.h: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

namespace morvesk::platform {

namespace {

// Opening a provider is costly; the cipher hashes 162 short texts per message.
BCRYPT_ALG_HANDLE Md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
      handle = nullptr;
    }
    return handle;
  }();
  return provider;
}

// BCryptHashData takes a 32-bit length, so large inputs go in pieces.
bool HashAll(BCRYPT_HASH_HANDLE hash, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), ULONG_MAX);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(hash, data, static_cast<ULONG>(piece), 0))) {
      return false;
    }
    bytes.remove_prefix(piece);
  }
  return true;
}

}  // namespace

std::optional<Md5Digest> Md5(std::string_view bytes) {
  Md5Digest digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (Md5Provider() == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(Md5Provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
    return std::nullopt;
  }
  const bool hashed =
      HashAll(hash, bytes) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  BCryptDestroyHash(hash);
  if (!hashed) return std::nullopt;
  return digest;
}

}  // namespace morvesk::platform
