#include "program/exchange/deviceinfo.h"

#include <chrono>
#include <random>

#include "common/platform/device.h"
#include "common/util/strtools.h"

namespace morvesk::deviceinfo {
namespace {

constexpr std::uint64_t kAddressMask = 0xFFFFFFFFFFFF;
// Marks a made-up address: no adapter has the group bit set, so it never
// collides with a real one.
constexpr std::uint64_t kMulticastBit = 0x010000000000;

// std::random_device may throw where the system offers no entropy source;
// the clocks then seed the generator, enough for an address that need only
// differ between machines. A missing address must never end a run.
std::uint64_t Seed() {
  try {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
    const auto steady = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<std::uint64_t>(wall) ^ (static_cast<std::uint64_t>(steady) << 17);
  }
}

// Drawn once, so every query of this run sends the same identity.
std::uint64_t StandInAddress() {
  static const std::uint64_t address = [] {
    std::mt19937_64 generator(Seed());
    return (generator() & kAddressMask) | kMulticastBit;
  }();
  return address;
}

}  // namespace

std::string SerialNumberFromReport(std::string_view report) {
  // The appended end tag stands for the end of the report.
  std::string text(report);
  text += "@@@";
  return strtools::GetValue(text, 1, "SerialNumber", "@@@", true);
}

std::string FormatMacAddress(std::uint64_t address) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), kDigits[address & 0xF]);
    address >>= 4;
  } while (address != 0);
  std::string text;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i != 0) text += '-';
    text += hex.substr(i, 2);
  }
  return text;
}

std::string GetBaseBoardSerialNumber() {
  const std::optional<std::string> report = platform::BaseBoardReport();
  return report ? SerialNumberFromReport(*report) : std::string();
}

std::string GetMacAddressNumber() {
  const std::optional<std::uint64_t> node = platform::NodeIdentifier();
  return FormatMacAddress(node ? *node : StandInAddress());
}

}  // namespace morvesk::deviceinfo
