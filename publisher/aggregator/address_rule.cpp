#include "publisher/aggregator/address_rule.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "common/util/failure.h"

namespace morvesk::aggregator {
using failure::Fail;
namespace {

struct Range {
  std::uint32_t base;
  int bits;
  const char* kind;
};

constexpr std::uint32_t Ip4(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

// 0/8 reaches this host on Linux; 240/4 holds the broadcast address.
constexpr std::array<Range, 9> kRefused4 = {{
    {Ip4(0, 0, 0, 0), 8, "unspecified"},
    {Ip4(127, 0, 0, 0), 8, "loopback"},
    {Ip4(10, 0, 0, 0), 8, "private"},
    {Ip4(172, 16, 0, 0), 12, "private"},
    {Ip4(192, 168, 0, 0), 16, "private"},
    {Ip4(100, 64, 0, 0), 10, "shared"},
    {Ip4(169, 254, 0, 0), 16, "link-local"},
    {Ip4(224, 0, 0, 0), 4, "multicast"},
    {Ip4(240, 0, 0, 0), 4, "reserved"},
}};

const char* RefusedKind4(std::uint32_t address) {
  for (const auto& range : kRefused4) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.bits);
    if ((address & mask) == range.base) return range.kind;
  }
  return nullptr;
}

std::uint32_t Embedded4(const std::uint8_t* bytes) {
  return Ip4(bytes[12], bytes[13], bytes[14], bytes[15]);
}

const char* RefusedKind6(const in6_addr& address) {
  const auto* b = address.s6_addr;
  static constexpr std::uint8_t kZero[16] = {};
  if (std::memcmp(b, kZero, 15) == 0 && (b[15] == 0 || b[15] == 1)) {
    return b[15] == 0 ? "unspecified" : "loopback";
  }
  // ::ffff:a.b.c.d and the older ::a.b.c.d carry an IPv4 address.
  const bool mapped = std::memcmp(b, kZero, 10) == 0 && b[10] == 0xff && b[11] == 0xff;
  if (mapped || std::memcmp(b, kZero, 12) == 0) return RefusedKind4(Embedded4(b));
  if ((b[0] & 0xfe) == 0xfc) return "private";
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "link-local";
  if (b[0] == 0xff) return "multicast";
  return nullptr;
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
    return Judged(RefusedKind4(ntohl(in.s_addr)), Shown(AF_INET, &in), error);
  }
  if (address->sa_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return Judged(RefusedKind6(in), Shown(AF_INET6, &in), error);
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
