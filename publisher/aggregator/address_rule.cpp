#include "publisher/aggregator/address_rule.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/failure.h"

namespace morvesk::aggregator {
using failure::Fail;
namespace {

using Address = std::array<std::uint8_t, 16>;

// A block of IANA's special-purpose address registries, with what becomes of
// an address in it. IPv4 addresses are judged in their IPv4-mapped form, so
// that one table serves both families.
struct Block {
  const char* prefix;     // "198.18.0.0/15", "2001:db8::/32"
  const char* refused;    // why it is refused; nullptr: reachable
  int embeddedIpv4 = -1;  // the byte where an IPv4 address starts that is judged instead
};

// Every block the registries mark as not globally reachable, the reachable
// blocks inside them, and the forms that carry an IPv4 address; multicast
// beside them. The longest prefix that holds an address decides.
constexpr Block kBlocks[] = {
    {"0.0.0.0/8", "this network"},
    {"0.0.0.0/32", "unspecified"},
    {"10.0.0.0/8", "private"},
    {"100.64.0.0/10", "shared"},
    {"127.0.0.0/8", "loopback"},
    {"169.254.0.0/16", "link-local"},
    {"172.16.0.0/12", "private"},
    {"192.0.0.0/24", "protocol assignments"},
    {"192.0.0.9/32", nullptr},   // port control anycast
    {"192.0.0.10/32", nullptr},  // relay anycast
    {"192.0.2.0/24", "documentation"},
    {"192.168.0.0/16", "private"},
    {"198.18.0.0/15", "benchmarking"},
    {"198.51.100.0/24", "documentation"},
    {"203.0.113.0/24", "documentation"},
    {"224.0.0.0/4", "multicast"},
    {"240.0.0.0/4", "reserved"},  // 255.255.255.255 included
    {"::/128", "unspecified"},
    {"::1/128", "loopback"},
    {"::/96", nullptr, 12},          // IPv4-compatible, deprecated
    {"::ffff:0:0/96", nullptr, 12},  // IPv4-mapped
    {"64:ff9b::/96", nullptr, 12},   // NAT64
    {"64:ff9b:1::/48", "local translation"},
    {"100::/64", "discard-only"},
    {"2001::/23", "protocol assignments"},  // Teredo and the retired ORCHID included
    {"2001:1::1/128", nullptr},             // port control anycast
    {"2001:1::2/128", nullptr},             // relay anycast
    {"2001:1::3/128", nullptr},             // service registration anycast
    {"2001:2::/48", "benchmarking"},
    {"2001:3::/32", nullptr},      // multicast tunnelling
    {"2001:4:112::/48", nullptr},  // reverse-lookup sink
    {"2001:20::/28", nullptr},     // overlay identifiers
    {"2001:30::/28", nullptr},     // drone identifiers
    {"2001:db8::/32", "documentation"},
    {"2002::/16", nullptr, 2},  // 6to4
    {"3fff::/20", "documentation"},
    {"5f00::/16", "segment routing"},
    {"fc00::/7", "private"},
    {"fe80::/10", "link-local"},
    {"ff00::/8", "multicast"},
};

struct ParsedBlock {
  Address base{};
  int bits = 0;
  const Block* block = nullptr;
};

Address Mapped(std::uint32_t ipv4) {
  Address address{};
  address[10] = address[11] = 0xff;
  for (int i = 0; i < 4; ++i) address[12 + i] = static_cast<std::uint8_t>(ipv4 >> (24 - 8 * i));
  return address;
}

std::uint32_t Ipv4At(const Address& address, int at) {
  std::uint32_t ipv4 = 0;
  for (int i = 0; i < 4; ++i) ipv4 = ipv4 << 8 | address[at + i];
  return ipv4;
}

ParsedBlock Parse(const Block& block) {
  const std::string_view text = block.prefix;
  const std::size_t slash = text.find('/');
  const std::string base(text.substr(0, slash));
  ParsedBlock parsed{{}, 0, &block};
  std::from_chars(text.data() + slash + 1, text.data() + text.size(), parsed.bits);
  in_addr ipv4{};
  if (inet_pton(AF_INET, base.c_str(), &ipv4) == 1) {
    parsed.base = Mapped(ntohl(ipv4.s_addr));
    parsed.bits += 96;
  } else {
    inet_pton(AF_INET6, base.c_str(), parsed.base.data());
  }
  return parsed;
}

const std::vector<ParsedBlock>& Blocks() {
  static const std::vector<ParsedBlock> blocks = [] {
    std::vector<ParsedBlock> parsed;
    for (const Block& block : kBlocks) parsed.push_back(Parse(block));
    return parsed;
  }();
  return blocks;
}

bool Holds(const ParsedBlock& block, const Address& address) {
  for (int bit = 0; bit < block.bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((block.base[bit / 8] & mask) != (address[bit / 8] & mask)) return false;
  }
  return true;
}

const Block* LongestBlockHolding(const Address& address) {
  const ParsedBlock* best = nullptr;
  for (const ParsedBlock& block : Blocks()) {
    if (Holds(block, address) && (!best || block.bits > best->bits)) best = &block;
  }
  return best ? best->block : nullptr;
}

// nullptr for an address that may be reached.
const char* RefusedKind(const Address& address) {
  const Block* block = LongestBlockHolding(address);
  if (!block || block->embeddedIpv4 < 0) return block ? block->refused : nullptr;
  const Address inner = Mapped(Ipv4At(address, block->embeddedIpv4));
  // An IPv4 address that no narrower block holds is its own mapped form.
  return inner == address ? nullptr : RefusedKind(inner);
}

bool Judged(const char* kind, const std::string& shown, std::string* error) {
  return !kind || Fail(error, "refused address " + shown + " (" + kind + ")");
}

std::string Shown(int family, const void* address) {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(family, address, text, sizeof text);
  return text;
}

curl_socket_t OpenChecked(void* context, curlsocktype, curl_sockaddr* address) {
  auto* guard = static_cast<ConnectionGuard*>(context);
  if (!guard->allowPrivate) {
    if (!ReachablePeer(&address->addr, &guard->refused)) return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

}  // namespace

bool ReachablePeer(const sockaddr* address, std::string* error) {
  if (address->sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return Judged(RefusedKind(Mapped(ntohl(in.s_addr))), Shown(AF_INET, &in), error);
  }
  if (address->sa_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    Address bytes{};
    std::memcpy(bytes.data(), in.s6_addr, bytes.size());
    return Judged(RefusedKind(bytes), Shown(AF_INET6, &in), error);
  }
  return Fail(error, "refused address of family " + std::to_string(address->sa_family));
}

bool ReachablePeer(const std::string& numeric, std::string* error) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, numeric.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return ReachablePeer(reinterpret_cast<const sockaddr*>(&v4), error);
  }
  if (inet_pton(AF_INET6, numeric.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return ReachablePeer(reinterpret_cast<const sockaddr*>(&v6), error);
  }
  return Fail(error, "refused address " + numeric + " (not an address)");
}

void GuardConnections(CURL* curl, ConnectionGuard* guard) {
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenChecked);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, guard);
}

}  // namespace morvesk::aggregator
