#include "publisher/aggregator/merge.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/text/ascii.h"
#include "publisher/aggregator/url_parts.h"

namespace morvesk::aggregator {
namespace {

using text::AsciiLower;
using text::EqualsNoCase;

// The parts of an address compared without case: [0, scheme end) and the
// host.
struct CaselessParts {
  std::size_t schemeEnd = 0, hostBegin = 0, hostEnd = 0;
  bool Contains(std::size_t i) const { return i < schemeEnd || (i >= hostBegin && i < hostEnd); }
};

// What stands between "://" and the host.
std::string UserInformation(CURLU* url) {
  const auto user = UrlPart(url, CURLUPART_USER);
  const auto options = UrlPart(url, CURLUPART_OPTIONS);
  const auto password = UrlPart(url, CURLUPART_PASSWORD);
  if (!user && !options && !password) return "";
  return user.value_or("") + (options ? ";" + *options : "") + (password ? ":" + *password : "") +
         "@";
}

// The scheme and host libcurl found, where they stand in the address as
// written; none when libcurl read the address otherwise than it is written.
CaselessParts LocateParts(std::string_view address, CURLU* url) {
  const std::string scheme = UrlPart(url, CURLUPART_SCHEME).value_or("");
  const std::string host = UrlPart(url, CURLUPART_HOST).value_or("");
  const std::string between = "://" + UserInformation(url);
  const std::size_t hostBegin = scheme.size() + between.size();
  if (!EqualsNoCase(address.substr(0, scheme.size()), scheme) ||
      address.substr(scheme.size(), between.size()) != between ||
      !EqualsNoCase(address.substr(hostBegin, host.size()), host)) {
    return {};
  }
  return {scheme.size(), hostBegin, hostBegin + host.size()};
}

CaselessParts FindCaselessParts(std::string_view address) {
  // Lowering an address without capitals changes nothing, so most addresses
  // need no reading by libcurl's URL API, which costs far more than this scan.
  if (std::none_of(address.begin(), address.end(),
                   [](unsigned char c) { return std::isupper(c); })) {
    return {};
  }
  UrlHandle url;
  std::string error;
  // An address libcurl cannot read is compared as it is.
  if (!ParseUrl(address, &url, &error)) return {};
  return LocateParts(address, url.get());
}

}  // namespace

bool SameAddress(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  const auto partsA = FindCaselessParts(a);
  const auto partsB = FindCaselessParts(b);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = partsA.Contains(i) ? AsciiLower(a[i]) : a[i];
    const char y = partsB.Contains(i) ? AsciiLower(b[i]) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::size_t AddressHash(std::string_view address) {
  const auto parts = FindCaselessParts(address);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = parts.Contains(i) ? AsciiLower(address[i]) : address[i];
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

std::size_t StreamSet::Hash::operator()(std::uint32_t index) const {
  return AddressHash(set->streams_[index].Address());
}

bool StreamSet::Equal::operator()(std::uint32_t a, std::uint32_t b) const {
  return SameAddress(set->streams_[a].Address(), set->streams_[b].Address());
}

StreamSet::StreamSet() : addresses_(0, Hash{this}, Equal{this}) {}

std::size_t StreamSet::Add(std::vector<Stream> streams) {
  std::size_t duplicates = 0;
  addresses_.reserve(addresses_.size() + streams.size());
  for (auto& stream : streams) {
    streams_.push_back(std::move(stream));
    if (!addresses_.insert(static_cast<std::uint32_t>(streams_.size() - 1)).second) {
      streams_.pop_back();
      ++duplicates;
    }
  }
  return duplicates;
}

std::optional<std::size_t> StreamSet::AddWithin(std::vector<Stream> streams, std::size_t maxSize) {
  const auto before = streams_.size();
  const auto duplicates = Add(std::move(streams));
  if (streams_.size() <= maxSize) return duplicates;
  // The new streams are the last ones; each is erased by its own address.
  for (auto index = before; index < streams_.size(); ++index) {
    addresses_.erase(static_cast<std::uint32_t>(index));
  }
  streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(before), streams_.end());
  return std::nullopt;
}

std::vector<Stream> StreamSet::Take() {
  addresses_.clear();
  auto taken = std::move(streams_);
  streams_.clear();
  return taken;
}

}  // namespace morvesk::aggregator
