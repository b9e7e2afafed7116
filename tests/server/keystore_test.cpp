#include "server/keystore.h"

#include <gtest/gtest.h>

#include <set>

namespace morvesk::server {
namespace {

using namespace std::chrono_literals;

class KeyStoreTest : public testing::Test {
 protected:
  QueryKeyStore Store(std::size_t capacity = 10) {
    return QueryKeyStore(QueryKeyLimits{120s, capacity}, [this] { return now_; });
  }
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(KeyStoreTest, KeysAreFresh128BitHex) {
  auto store = Store(100);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto key = store.Issue();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    EXPECT_EQ(key->size(), 32u);
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(KeyStoreTest, AKeyServesOnce) {
  auto store = Store();
  const auto key = store.Issue();
  ASSERT_TRUE(key);
  EXPECT_FALSE(store.Redeem("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(store.Redeem(""));
  EXPECT_TRUE(store.Redeem(*key));
  EXPECT_FALSE(store.Redeem(*key));
  EXPECT_EQ(store.Size(), 0u);
}

TEST_F(KeyStoreTest, AKeyExpiresAfterItsLifetime) {
  auto store = Store();
  const auto early = store.Issue();
  now_ += 60s;
  const auto late = store.Issue();
  now_ += 60s;  // early is 120 s old now
  EXPECT_FALSE(store.Redeem(*early));
  now_ += 59s;
  EXPECT_TRUE(store.Redeem(*late));
}

TEST_F(KeyStoreTest, AFullStoreForgetsTheOldestKey) {
  auto store = Store(3);
  const auto first = store.Issue();
  const auto second = store.Issue();
  const auto third = store.Issue();
  ASSERT_TRUE(store.Redeem(*second));
  const auto fourth = store.Issue();
  const auto fifth = store.Issue();  // the store is full: first goes
  EXPECT_EQ(store.Size(), 3u);
  EXPECT_FALSE(store.Redeem(*first));
  EXPECT_TRUE(store.Redeem(*third));
  EXPECT_TRUE(store.Redeem(*fourth));
  EXPECT_TRUE(store.Redeem(*fifth));
}

}  // namespace
}  // namespace morvesk::server
