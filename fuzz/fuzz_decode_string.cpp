// DecodeString on any bytes under a fixed key. A result is either empty or a
// whole plaintext of alphabet characters, one per complete 32-digit block,
// that does not depend on noise and enciphers back to itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/cipher/crypt.h"
#include "common/text/text.h"
#include "common/util/strtools.h"
#include "fuzz/fuzz_support.h"

namespace {

using morvesk::fuzz::Require;
namespace crypt = morvesk::crypt;
namespace text = morvesk::text;

constexpr std::string_view kKey = "fuzzing-key:18chr!";

// Reproducible draws, so a finding replays exactly.
class FixedRandom final : public crypt::CipherRandom {
 public:
  int Uniform(int low, int high) override {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return low + static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(high - low + 1));
  }
  double NowSeconds() override { return 1767225600.25; }

 private:
  std::uint64_t state_ = 42;
};

bool InAlphabet(const std::u32string& characters) {
  static const std::u32string alphabet = text::ToCodePoints(morvesk::strtools::kDefaultMaskChars);
  for (const char32_t c : characters) {
    if (alphabet.find(c) == std::u32string::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string plaintext = crypt::DecodeString(input, kKey);
  if (!text::IsValidUtf8(input)) return 0;

  Require(crypt::DecodeString(crypt::NoiseStrClear(input), kKey) == plaintext,
          "noise removal before deciphering changes nothing");
  if (plaintext.empty()) return 0;

  Require(text::IsValidUtf8(plaintext), "plaintext is UTF-8");
  const std::u32string characters = text::ToCodePoints(plaintext);
  Require(InAlphabet(characters), "plaintext holds alphabet characters only");
  const std::size_t digits = text::ToCodePoints(crypt::NoiseStrClear(input)).size();
  Require(digits >= 64 && characters.size() == (digits - 32) / 32,
          "one character per complete block, never a part");

  FixedRandom random;
  const std::optional<std::string> again = crypt::EncodeString(plaintext, kKey, random);
  Require(again.has_value() && crypt::DecodeString(*again, kKey) == plaintext,
          "a deciphered text enciphers and deciphers back to itself");
  return 0;
}
