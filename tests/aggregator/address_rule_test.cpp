#include "publisher/aggregator/address_rule.h"

#include <gtest/gtest.h>

namespace morvesk::aggregator {
namespace {

struct Case {
  const char* address;
  const char* kind;  // empty: may be reached
};

void ExpectJudged(const Case& c) {
  SCOPED_TRACE(c.address);
  std::string refused;
  const bool reachable = ReachablePeer(std::string(c.address), &refused);
  EXPECT_EQ(reachable, *c.kind == '\0');
  if (!reachable) {
    EXPECT_EQ(refused, std::string("refused address ") + c.address + " (" + c.kind + ")");
  }
}

// Each block of IANA's special-purpose registries by its first and last
// address, then the neighbours just outside it.
TEST(AddressRule, RefusesEveryBlockNotGloballyReachableRowByRow) {
  const Case cases[] = {
      {"0.0.0.0", "unspecified"},
      {"0.0.0.1", "this network"},
      {"0.255.255.255", "this network"},
      {"10.0.0.0", "private"},
      {"10.255.255.255", "private"},
      {"100.64.0.0", "shared"},
      {"100.127.255.255", "shared"},
      {"127.0.0.0", "loopback"},
      {"127.255.255.255", "loopback"},
      {"169.254.0.0", "link-local"},
      {"169.254.255.255", "link-local"},
      {"172.16.0.0", "private"},
      {"172.31.255.255", "private"},
      {"192.0.0.0", "protocol assignments"},
      {"192.0.0.8", "protocol assignments"},
      {"192.0.0.9", ""},
      {"192.0.0.10", ""},
      {"192.0.0.11", "protocol assignments"},
      {"192.0.0.171", "protocol assignments"},
      {"192.0.0.255", "protocol assignments"},
      {"192.0.2.0", "documentation"},
      {"192.0.2.255", "documentation"},
      {"192.168.0.0", "private"},
      {"192.168.255.255", "private"},
      {"198.18.0.0", "benchmarking"},
      {"198.19.255.255", "benchmarking"},
      {"198.51.100.0", "documentation"},
      {"198.51.100.255", "documentation"},
      {"203.0.113.0", "documentation"},
      {"203.0.113.255", "documentation"},
      {"224.0.0.0", "multicast"},
      {"239.255.255.255", "multicast"},
      {"240.0.0.0", "reserved"},
      {"255.255.255.255", "reserved"},
      {"::", "unspecified"},
      {"::1", "loopback"},
      {"64:ff9b:1::", "local translation"},
      {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", "local translation"},
      {"100::", "discard-only"},
      {"100::ffff:ffff:ffff:ffff", "discard-only"},
      {"2001::", "protocol assignments"},
      {"2001:1::", "protocol assignments"},
      {"2001:1::1", ""},
      {"2001:1::2", ""},
      {"2001:1::3", ""},
      {"2001:1::4", "protocol assignments"},
      {"2001:2::", "benchmarking"},
      {"2001:2:0:ffff:ffff:ffff:ffff:ffff", "benchmarking"},
      {"2001:3::", ""},
      {"2001:3:ffff:ffff:ffff:ffff:ffff:ffff", ""},
      {"2001:4:112::", ""},
      {"2001:4:112:ffff:ffff:ffff:ffff:ffff", ""},
      {"2001:4:113::", "protocol assignments"},
      {"2001:10::", "protocol assignments"},
      {"2001:20::", ""},
      {"2001:2f:ffff:ffff:ffff:ffff:ffff:ffff", ""},
      {"2001:30::", ""},
      {"2001:3f:ffff:ffff:ffff:ffff:ffff:ffff", ""},
      {"2001:40::", "protocol assignments"},
      {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", "protocol assignments"},
      {"2001:db8::", "documentation"},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "documentation"},
      {"3fff::", "documentation"},
      {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", "documentation"},
      {"5f00::", "segment routing"},
      {"5f00:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "segment routing"},
      {"fc00::", "private"},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "private"},
      {"fe80::", "link-local"},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "link-local"},
      {"ff00::", "multicast"},
      {"ff02::1", "multicast"},
      {"not an address", "not an address"},
      // Just outside the blocks.
      {"1.0.0.0", ""},
      {"9.255.255.255", ""},
      {"11.0.0.0", ""},
      {"100.63.255.255", ""},
      {"100.128.0.0", ""},
      {"126.255.255.255", ""},
      {"128.0.0.0", ""},
      {"169.253.255.255", ""},
      {"169.255.0.0", ""},
      {"172.15.255.255", ""},
      {"172.32.0.0", ""},
      {"191.255.255.255", ""},
      {"192.0.1.0", ""},
      {"192.0.3.0", ""},
      {"192.88.99.1", ""},
      {"192.167.255.255", ""},
      {"192.169.0.0", ""},
      {"198.17.255.255", ""},
      {"198.20.0.0", ""},
      {"198.51.99.255", ""},
      {"198.51.101.0", ""},
      {"203.0.112.255", ""},
      {"203.0.114.0", ""},
      {"223.255.255.255", ""},
      {"::1:0:0", ""},
      {"64:ff9b:2::", ""},
      {"100:0:0:1::", ""},
      {"2001:200::", ""},
      {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", ""},
      {"2001:db9::", ""},
      {"3ffe:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
      {"3fff:1000::", ""},
      {"5eff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
      {"5f01::", ""},
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
      {"fe00::", ""},
      {"fec0::1", ""},
      {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
  };
  for (const auto& c : cases) ExpectJudged(c);
}

// An IPv6 address that carries an IPv4 one reaches that one: judged as it is.
TEST(AddressRule, JudgesTheIpv4AddressInsideEachFormThatCarriesOne) {
  const Case cases[] = {
      {"::ffff:127.0.0.1", "loopback"},
      {"::ffff:10.0.0.1", "private"},
      {"::ffff:169.254.1.1", "link-local"},
      {"::ffff:198.18.0.1", "benchmarking"},
      {"::ffff:192.0.0.9", ""},
      {"::ffff:8.8.8.8", ""},
      {"::127.0.0.1", "loopback"},
      {"::192.0.2.1", "documentation"},
      {"::8.8.8.8", ""},
      {"64:ff9b::7f00:1", "loopback"},
      {"64:ff9b::a00:1", "private"},
      {"64:ff9b::c612:1", "benchmarking"},
      {"64:ff9b::e000:1", "multicast"},
      {"64:ff9b::808:808", ""},
      {"2002:7f00:1::", "loopback"},
      {"2002:a00:1:ffff::1", "private"},
      {"2002:c0a8:101::1", "private"},
      {"2002:c000:2ff::", "documentation"},
      {"2002:ffff:ffff::", "reserved"},
      {"2002:808:808::1", ""},
  };
  for (const auto& c : cases) ExpectJudged(c);
}

}  // namespace
}  // namespace morvesk::aggregator
