#include "publisher/aggregator/checks/hls.h"

#include <vector>

#include "common/text/ascii.h"

namespace morvesk::aggregator {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct Entries {
  std::vector<std::string_view> uris;
  bool master = false;  // the first entry follows #EXT-X-STREAM-INF
  bool endList = false;
};

Entries ReadEntries(std::string_view playlist) {
  Entries entries;
  bool variantNext = false;
  while (!playlist.empty()) {
    const auto end = playlist.find('\n');
    const auto line = Trimmed(playlist.substr(0, end));
    playlist.remove_prefix(end == std::string_view::npos ? playlist.size() : end + 1);
    if (line.starts_with("#EXT-X-STREAM-INF")) variantNext = true;
    if (line.starts_with("#EXT-X-ENDLIST")) entries.endList = true;
    if (line.empty() || line.front() == '#') continue;
    if (variantNext && entries.uris.empty()) entries.master = true;
    entries.uris.push_back(line);
    variantNext = false;
  }
  return entries;
}

}  // namespace

bool LooksLikePlaylist(std::string_view bodyStart, std::string_view contentType) {
  if (text::AsciiLower(contentType).find("mpegurl") != std::string::npos) return true;
  if (bodyStart.starts_with("\xEF\xBB\xBF")) bodyStart.remove_prefix(3);
  return Trimmed(bodyStart).starts_with("#EXTM3U");
}

std::optional<std::string> NextEntry(std::string_view playlist) {
  const auto entries = ReadEntries(playlist);
  const auto& uris = entries.uris;
  if (uris.empty()) return std::nullopt;
  if (entries.master || entries.endList || uris.size() < 3) return std::string(uris.front());
  return std::string(uris[uris.size() - 3]);
}

}  // namespace morvesk::aggregator
