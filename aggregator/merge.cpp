/*
 * Merges streams from many sources, keeping one for each address, and hands them out in Russian
 * alphabetical order. StreamSet holds the streams in a vector and, beside it, a hash set of
 * indices into that vector whose hash and equality look up the address behind an index. Both parts
 * must therefore change together, and an index is valid in the set only while its stream is in the
 * vector. Addresses are compared without case in the scheme and host and exactly elsewhere.
 */
#include "aggregator/merge.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <numeric>

#include "util/failure.h"

namespace morvesk::aggregator {
using failure::Fail;
namespace {

// The part of an address compared without case: [0, scheme end) and the
// host with its port, after any user information.
struct CaselessParts {
  std::size_t schemeEnd = 0, hostBegin = 0, hostEnd = 0;
  bool Contains(std::size_t i) const { return i < schemeEnd || (i >= hostBegin && i < hostEnd); }
};

CaselessParts FindCaselessParts(std::string_view address) {
  CaselessParts parts;
  const auto separator = address.find("://");
  if (separator == std::string_view::npos) return parts;
  parts.schemeEnd = separator;
  const auto authorityBegin = separator + 3;
  auto authorityEnd = address.find_first_of("/?#", authorityBegin);
  if (authorityEnd == std::string_view::npos) authorityEnd = address.size();
  const auto at = address.substr(authorityBegin, authorityEnd - authorityBegin).rfind('@');
  parts.hostBegin = at == std::string_view::npos ? authorityBegin : authorityBegin + at + 1;
  parts.hostEnd = authorityEnd;
  return parts;
}

// The cast is needed because std::tolower is undefined for negative values, which a plain char can
// hold for non-ASCII bytes.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

bool SameAddress(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Lowering moves no "/", "@" or ":", so the parts found in a are those of
  // b whenever the two can be equal at all.
  const auto parts = FindCaselessParts(a);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (parts.Contains(i) ? Lower(a[i]) != Lower(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

// Must treat as equal just what SameAddress does: both use FindCaselessParts and Lower, and a
// change to one alone would let duplicates slip through the hash set.
std::size_t AddressHash(std::string_view address) {
  const auto parts = FindCaselessParts(address);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = parts.Contains(i) ? Lower(address[i]) : address[i];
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

// The hash and equality objects keep a pointer to this set, so it has to stay where it was
// constructed.
StreamSet::StreamSet() : addresses_(0, Hash{this}, Equal{this}) {}

std::size_t StreamSet::Add(std::vector<Stream> streams) {
  std::size_t duplicates = 0;
  addresses_.reserve(addresses_.size() + streams.size());
  for (auto& stream : streams) {
    // The stream goes in first because the insert below hashes it through its index. With 3
    // streams held, a new one gets index 3; if its address is known, the insert fails, the stream
    // is removed again and the next one takes index 3.
    streams_.push_back(std::move(stream));
    if (!addresses_.insert(static_cast<std::uint32_t>(streams_.size() - 1)).second) {
      streams_.pop_back();
      ++duplicates;
    }
  }
  return duplicates;
}

// All or nothing: with 8 held and a limit of 10, adding 5 of which 2 are duplicates makes 11, so
// indices 8 to 10 are taken out again. With 3 duplicates the result is 10 and stays.
std::optional<std::size_t> StreamSet::AddWithin(std::vector<Stream> streams, std::size_t maxSize) {
  const auto before = streams_.size();
  const auto duplicates = Add(std::move(streams));
  if (streams_.size() <= maxSize) return duplicates;
  // The new streams are the last ones; each is erased by its own address.
  for (auto index = before; index < streams_.size(); ++index) {
    addresses_.erase(static_cast<std::uint32_t>(index));
  }
  // Only after the loop above, since erasing an index still reads the address of its stream.
  streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(before), streams_.end());
  return std::nullopt;
}

// The collator is created before anything is moved, so after a failure the set still holds its
// streams. On success the set is left empty.
bool StreamSet::TakeSorted(std::vector<Stream>* sorted, std::string* error) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("ru"), status));
  if (U_FAILURE(status)) {
    return Fail(error, std::string("Russian collation unavailable: ") + u_errorName(status));
  }
  // Primary strength: letters only, so case and the diaeresis of Ё do not
  // count. Sort keys make each comparison a memcmp.
  collator->setStrength(icu::Collator::PRIMARY);
  // The keys of all names lie one after another in this buffer. Spans hold offsets, as pointers
  // would go stale whenever it grows.
  std::vector<std::uint8_t> keys;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // into keys
  spans.reserve(streams_.size());
  for (const auto& stream : streams_) {
    const auto name = icu::UnicodeString::fromUTF8(
        icu::StringPiece(stream.Name().data(), static_cast<int32_t>(stream.Name().size())));
    const auto at = keys.size();
    keys.resize(at + 64);
    // getSortKey returns the full length needed even when the room is too small. A key of 20 bytes
    // is trimmed to 20 below; one of 100 is made again with room for 100.
    auto size = collator->getSortKey(name, keys.data() + at, 64);
    if (size > 64) {
      keys.resize(at + static_cast<std::size_t>(size));
      size = collator->getSortKey(name, keys.data() + at, size);
    }
    keys.resize(at + static_cast<std::size_t>(size));
    spans.emplace_back(at, static_cast<std::size_t>(size));
  }
  // Sorting these small indices avoids moving whole streams about at each swap.
  std::vector<std::uint32_t> order(streams_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::string_view keyA(reinterpret_cast<const char*>(keys.data() + spans[a].first),
                                spans[a].second);
    const std::string_view keyB(reinterpret_cast<const char*>(keys.data() + spans[b].first),
                                spans[b].second);
    if (const auto byName = keyA.compare(keyB); byName != 0) return byName < 0;
    // Names that count as equal fall back to the address, so the order does not depend on the
    // order of the sources.
    return streams_[a].Address() < streams_[b].Address();
  });
  sorted->clear();
  sorted->reserve(streams_.size());
  for (const auto index : order) sorted->push_back(std::move(streams_[index]));
  addresses_.clear();
  streams_.clear();
  return true;
}

}  // namespace morvesk::aggregator
