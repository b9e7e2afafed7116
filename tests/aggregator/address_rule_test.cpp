#include "publisher/aggregator/address_rule.h"

#include <gtest/gtest.h>

namespace morvesk::aggregator {
namespace {

TEST(AddressRule, RefusesInwardAddressesInEveryFormAndLetsPublicOnesThrough) {
  const struct {
    const char* address;
    const char* kind;  // empty: may be reached
  } cases[] = {
      {"127.0.0.1", "loopback"},
      {"127.255.1.2", "loopback"},
      {"10.1.2.3", "private"},
      {"172.16.0.1", "private"},
      {"172.31.255.255", "private"},
      {"192.168.1.1", "private"},
      {"100.64.0.1", "shared"},
      {"100.127.255.254", "shared"},
      {"169.254.169.254", "link-local"},
      {"224.0.0.1", "multicast"},
      {"239.255.255.250", "multicast"},
      {"0.0.0.0", "unspecified"},
      {"255.255.255.255", "reserved"},
      {"::1", "loopback"},
      {"::", "unspecified"},
      {"fc00::1", "private"},
      {"fd12:3456::1", "private"},
      {"fe80::1", "link-local"},
      {"ff02::1", "multicast"},
      {"::ffff:127.0.0.1", "loopback"},
      {"::ffff:10.0.0.1", "private"},
      {"::ffff:169.254.1.1", "link-local"},
      {"::127.0.0.1", "loopback"},
      {"not an address", "not an address"},
      // Neighbours of the ranges stay reachable.
      {"172.15.255.255", ""},
      {"172.32.0.0", ""},
      {"100.63.255.255", ""},
      {"100.128.0.0", ""},
      {"11.0.0.1", ""},
      {"192.0.2.1", ""},
      {"223.255.255.255", ""},
      {"2001:db8::1", ""},
      {"::ffff:8.8.8.8", ""},
      {"fec0::1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::string refused;
    const bool reachable = ReachablePeer(std::string(c.address), &refused);
    EXPECT_EQ(reachable, *c.kind == '\0');
    if (!reachable) {
      EXPECT_EQ(refused, std::string("refused address ") + c.address + " (" + c.kind + ")");
    }
  }
}

}  // namespace
}  // namespace morvesk::aggregator
