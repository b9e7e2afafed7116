// Reading a playlist the way a player starts one: which address it fetches
// next, as written there (url_parts.h resolves it). Pure functions; "no
// next address" is an empty optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvesk::aggregator {

// True for a body that starts (after a byte-order mark and blanks) with
// #EXTM3U, or a content type of the mpegurl family.
bool LooksLikePlaylist(std::string_view bodyStart, std::string_view contentType);

// The most a master playlist offers among its variants (#EXT-X-STREAM-INF):
// the highest RESOLUTION (by height, then width) and the highest BANDWIDTH,
// each 0 when no variant gives it.
struct MasterFigures {
  std::uint32_t width = 0, height = 0;
  std::uint64_t bandwidth = 0;

  // Keeps the most of these and other.
  void Raise(const MasterFigures& other);
};

// All zero for a media playlist, or anything else.
MasterFigures ReadMasterFigures(std::string_view playlist);

// The entry a player would fetch: a master playlist's first variant; a media
// playlist's first segment when it ends in #EXT-X-ENDLIST, otherwise (live)
// the third from the end, or the first of a shorter list. As written in the
// playlist, possibly relative. nullopt for a playlist with no entries.
std::optional<std::string> NextEntry(std::string_view playlist);

}  // namespace morvesk::aggregator
