// One response of a stream check: read only as far as needed to judge it
// (a playlist whole, media up to the byte goal, errors not at all), then
// judged. No errors of its own: every outcome is a class or a next address.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "publisher/aggregator/checks/hls.h"
#include "publisher/aggregator/checks/stream_class.h"

namespace morvesk::aggregator {

inline constexpr int kMaxPlaylistLevels = 4;

class ProbeResponse {
 public:
  // Ready for a new transfer on easy, the memory of the last body given back.
  void Reset(CURL* easy, std::uint64_t minBytes);
  // libcurl's write callback: bytes taken, or 0 to end the transfer once
  // enough is known.
  std::size_t Take(const char* data, std::size_t bytes);
  // The memory that taking bytes more would add (the body kept whole grows
  // as std::string does, by doubling), and the memory it takes now.
  std::size_t GrowthFor(std::size_t bytes) const;
  std::size_t HeldBytes() const { return body_.capacity(); }

  struct Outcome {
    std::optional<std::string> next;  // the playlist's entry, resolved: fetch it
    Judged judged;                    // when there is no next
    bool redirect = false;            // next is where a redirect points
  };
  // After the transfer ended with code; level counts the playlists read
  // before this one.
  Outcome Conclude(CURLcode code, const std::string& curlDetail, int level) const;
  // What the playlist read offers, when it is a master; zero otherwise.
  MasterFigures Master() const;

 private:
  enum class Kind { kUnknown, kPlaylist, kHtml, kMedia };
  void Decide(bool complete);
  Outcome ConcludeBody(int level) const;

  CURL* easy_ = nullptr;
  std::uint64_t minBytes_ = 0;
  Kind kind_ = Kind::kUnknown;
  std::string body_;  // the playlist, or the first bytes until the kind is known
  std::uint64_t mediaBytes_ = 0;
  bool notOk_ = false;     // a status other than 2xx: judged by the status alone
  bool enough_ = false;    // the byte goal was reached
  bool tooLarge_ = false;  // a playlist beyond any real one's size
};

}  // namespace morvesk::aggregator
