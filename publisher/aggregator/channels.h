// Channels, not addresses: the streams that are variants of one channel go
// together, the best variant first, and the channels in the order people
// look names up in. A false merge loses a channel for every user while a
// missed one only leaves a duplicate, so streams merge only when sure.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "publisher/aggregator/checks/hls.h"
#include "publisher/aggregator/checks/stream_class.h"
#include "publisher/aggregator/playlist.h"

namespace morvesk::aggregator {

// Streams with the same key are variants of one channel. The title counts
// with its quality marks set aside (title_marks.h), its letters compared by
// Unicode's NFKC case folding, Ё as Е, every apostrophe as ', and runs of
// blanks, hyphens, dashes and underscores as one blank. With a tvg-id
// (compared the same way) the key is the tvg-id and that title; without one,
// the group (group-title, or else #EXTGRP) and the title, so that a title
// alone never merges channels of different groups or ids. nullopt for a
// stream that is a channel of its own: no title, or a title of marks only.
std::optional<std::string> ChannelKey(const Stream& stream);

// What the checks found of a stream, for ranking it among its channel's
// variants. A run without checks ranks every stream as unchecked.
struct VariantFigures {
  StreamClass streamClass = StreamClass::kUnchecked;
  MasterFigures master;
};

class Channels {
 public:
  std::size_t Size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  std::size_t VariantCount() const { return variants_.size(); }
  // The best variant first.
  std::span<const Stream> Variants(std::size_t channel) const;
  // The best variant's title without its marks (the whole title when that
  // is nothing but marks, the address when there is none).
  std::string_view Name(std::size_t channel) const;

 private:
  friend bool ArrangeChannels(std::vector<Stream> streams,
                              const std::vector<VariantFigures>& figures, Channels* channels,
                              std::string* error);
  std::vector<Stream> variants_;       // channel after channel
  std::vector<std::uint32_t> starts_;  // channel i is [starts_[i], starts_[i + 1])
};

// The name a stream gives its channel, as Channels::Name.
std::string_view ChannelName(const Stream& stream);

// Groups streams, given in the order of their sources, into channels.
// figures is empty or holds one entry per stream. A channel's variants go
// best first: alive, then unchecked, blocked, transient, certificate, dead;
// then the higher height (the master's RESOLUTION, or else the title's
// mark), then the higher BANDWIDTH; then the order of the sources. Channels
// go by name with Russian collation, where case does not count and Ё goes
// with Е, equal names by their best variant's address. Fails when the
// collation or the case folding is not available.
bool ArrangeChannels(std::vector<Stream> streams, const std::vector<VariantFigures>& figures,
                     Channels* channels, std::string* error);

}  // namespace morvesk::aggregator
