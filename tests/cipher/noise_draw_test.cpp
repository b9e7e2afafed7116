// The system source draws a pass's noise in bulk rather than through
// Uniform: each character must still get noise with probability one half,
// and each noise character as often as any other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/cipher/crypt.h"

namespace {

TEST(DefaultCipherRandom, DrawsNoiseForHalfTheCharactersAndEveryMemberEvenly) {
  constexpr int kMembers = 80;
  constexpr int kPerMember = 400;
  // Odd lengths too: the source splits its draws between two characters.
  std::vector<std::int8_t> plan(2 * kMembers * kPerMember + 1);
  morvesk::crypt::DefaultCipherRandom().DrawNoise(plan, kMembers);
  std::vector<int> counts(kMembers);
  int noisy = 0;
  for (const std::int8_t member : plan) {
    ASSERT_GE(member, -1);
    ASSERT_LT(member, kMembers);
    if (member < 0) continue;
    ++noisy;
    ++counts[static_cast<std::size_t>(member)];
  }
  const double expected = static_cast<double>(noisy) / kMembers;
  EXPECT_NEAR(static_cast<double>(noisy) / static_cast<double>(plan.size()), 0.5, 0.01);
  double chiSquare = 0;
  for (const int count : counts) chiSquare += std::pow(count - expected, 2) / expected;
  // As for Uniform: twice the degrees of freedom fails an even source but
  // once in millions of runs.
  EXPECT_LT(chiSquare, 2.0 * kMembers);
}

}  // namespace
