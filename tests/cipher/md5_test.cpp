#include <gtest/gtest.h>

#include <string>

#include "common/cipher/crypt.h"
#include "common/cipher/hash.h"

namespace {

struct KnownDigest {
  std::string text;
  std::string digest;
};

// RFC 1321 examples and UTF-8 texts whose digests were taken from md5sum.
const KnownDigest kKnownDigests[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {"Привет, мир!", "c446a2994f35689482651b7c7ba8b56c"},
    {"№", "61c9499544fb9aa3a6587a52934b7b22"},
    {"Ёё", "efd1cf7fddbdb0987aae1d45b17a94a7"},
};

TEST(Md5, DigestsOfUtf8BytesAsLowercaseHex) {
  for (const KnownDigest& known : kKnownDigests) {
    EXPECT_EQ(morvesk::hash::md5(known.text), known.digest) << known.text;
    EXPECT_EQ(morvesk::crypt::md5(known.text), known.digest) << known.text;
  }
}

}  // namespace
