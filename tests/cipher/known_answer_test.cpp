// Enciphered texts of a fixed random sequence, recorded once: whatever the
// cipher's insides become, the same draws must give the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/cipher/crypt.h"
#include "common/cipher/hash.h"

namespace {

// A sequence the same on every platform: a 64-bit LCG, taken modulo.
class SequenceRandom final : public morvesk::crypt::CipherRandom {
 public:
  int Uniform(int low, int high) override {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return low + static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(high - low + 1));
  }
  double NowSeconds() override { return 1765700000.25; }

 private:
  std::uint64_t state_ = 42;
};

TEST(EncodeString, GivesTheRecordedTextForAFixedSequenceOfDraws) {
  const struct {
    std::string plaintext;
    std::string digest;  // MD5 of the enciphered text
  } cases[] = {
      {"download_OK", "896e004be1e7baebfc2822aa125a2255"},
      {R"({"files_list": [{"name": "g-0000000001-20261214T165215Z/content.m3u", "crc": "A3F33DFA"}]})",
       "6d598d59a3db4f1afc75b92b6f52649c"},
      {"Список № 1: Ёж", "3cd062d9ac9fe3f8ba2d6166effb3441"},
  };
  for (const auto& c : cases) {
    SequenceRandom random;
    const auto enciphered =
        morvesk::crypt::EncodeString(c.plaintext, "T3st\"\\;$#k=y+% &@9", random);
    ASSERT_TRUE(enciphered);
    EXPECT_EQ(morvesk::hash::md5(*enciphered), c.digest) << c.plaintext;
    EXPECT_EQ(morvesk::crypt::DecodeString(*enciphered, "T3st\"\\;$#k=y+% &@9"), c.plaintext);
  }
}

}  // namespace
