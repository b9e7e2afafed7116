#include "publisher/service/keystore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/support/tempdir.h"

namespace morvesk::service {
namespace {

using namespace std::chrono_literals;

const std::string kSecret(32, 's');

class QueryKeysTest : public testing::Test {
 protected:
  QueryKeys Keys(std::string secret = kSecret) {
    return QueryKeys(std::move(secret), 120s, [this] { return now_; });
  }
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1'800'000'000)};
};

TEST_F(QueryKeysTest, KeysAreFreshAndCarryTheirExpiry) {
  const QueryKeys keys = Keys();
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto key = keys.Issue();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 10u + 1 + 16 + 1 + 32) << *key;
    EXPECT_TRUE(key->starts_with("1800000120.")) << *key;
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef."), std::string::npos) << *key;
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(QueryKeysTest, AnyInstanceWithTheSameSecretAcceptsAKeyUntilItExpires) {
  const auto key = Keys().Issue();
  ASSERT_TRUE(key);
  const QueryKeys other = Keys();  // another instance, or the same one restarted
  EXPECT_TRUE(other.Accept(*key));
  EXPECT_TRUE(other.Accept(*key)) << "keys are not single use";
  EXPECT_FALSE(Keys(std::string(32, 't')).Accept(*key));
  now_ += 119s;
  EXPECT_TRUE(other.Accept(*key));
  now_ += 1s;
  EXPECT_FALSE(other.Accept(*key));
}

TEST_F(QueryKeysTest, RefusesForgedAndMalformedKeys) {
  const std::string key = *Keys().Issue();
  std::string laterExpiry = key;
  laterExpiry[9] = laterExpiry[9] == '9' ? '8' : '9';
  std::string otherNonce = key;
  otherNonce[12] = otherNonce[12] == 'a' ? 'b' : 'a';
  std::string otherMac = key;
  otherMac.back() = otherMac.back() == '0' ? '1' : '0';
  const std::string forms[] = {laterExpiry,
                               otherNonce,
                               otherMac,
                               key.substr(0, key.size() - 1),
                               key + "0",
                               "",
                               ".",
                               "..",
                               "1800000120..",
                               "0123456789abcdef0123456789abcdef",
                               key.substr(key.find('.'))};
  const QueryKeys keys = Keys();
  for (const std::string& form : forms) EXPECT_FALSE(keys.Accept(form)) << form;
}

TEST(KeySecretFileTest, HoldsAtLeast32Bytes) {
  test::TempDir dir;
  const struct {
    std::string content;
    bool accepted;
  } cases[] = {
      {std::string(32, 'k'), true},
      {std::string(64, '\xff') + "\n", true},
      {std::string(31, 'k'), false},
      {std::string(4097, 'k'), false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test::WriteFileWithMode(dir / "secret", c.content));
    std::string secret, error;
    const bool read = ReadKeySecretFile((dir / "secret").string(), &secret, &error);
    EXPECT_EQ(read, c.accepted) << c.content.size();
    if (read) {
      EXPECT_EQ(secret, c.content);
    } else {
      EXPECT_EQ(error.find("kkkk"), std::string::npos) << error;
    }
  }
  std::string secret, other, error;
  EXPECT_FALSE(ReadKeySecretFile((dir / "missing").string(), &secret, &error));
  ASSERT_TRUE(NewKeySecret(&secret, &error)) << error;
  ASSERT_TRUE(NewKeySecret(&other, &error)) << error;
  EXPECT_EQ(secret.size(), kMinKeySecretBytes);
  EXPECT_NE(secret, other);
}

}  // namespace
}  // namespace morvesk::service
