// The streams of all sources, each address once, in the order of their
// sources. Total: no failure case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "publisher/aggregator/playlist.h"

namespace morvesk::aggregator {

// Addresses are the same stream when they are equal after trimming (the
// parser trims) with the scheme and host compared without regard to case;
// user name, password, path and query keep their case. The scheme and host
// are those libcurl's URL API finds; an address it cannot read, or reads
// otherwise than written (a host in another notation), is the same stream
// only as its exact copy.
bool SameAddress(std::string_view a, std::string_view b);
std::size_t AddressHash(std::string_view address);

class StreamSet {
 public:
  StreamSet();
  StreamSet(const StreamSet&) = delete;
  StreamSet& operator=(const StreamSet&) = delete;

  // Keeps the streams whose address is new; an address already there keeps
  // the stream (and attributes) that came first. Returns how many of
  // streams were such duplicates.
  std::size_t Add(std::vector<Stream> streams);
  // The same, unless the set would then hold more than maxSize streams:
  // then it is left as it was and nullopt is returned.
  std::optional<std::size_t> AddWithin(std::vector<Stream> streams, std::size_t maxSize);
  std::size_t Size() const { return streams_.size(); }

  // Empties the set into a list in the order the streams were added.
  std::vector<Stream> Take();

 private:
  struct Hash {
    const StreamSet* set;
    std::size_t operator()(std::uint32_t index) const;
  };
  struct Equal {
    const StreamSet* set;
    bool operator()(std::uint32_t a, std::uint32_t b) const;
  };

  std::vector<Stream> streams_;
  std::unordered_set<std::uint32_t, Hash, Equal> addresses_;
};

}  // namespace morvesk::aggregator
