#include "publisher/aggregator/checks/hls.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "common/text/ascii.h"

namespace morvesk::aggregator {
namespace {

std::string_view Trimmed(std::string_view text) { return text::TrimBlanks(text, " \t\r\n"); }

struct Entries {
  std::vector<std::string_view> uris;
  bool master = false;  // the first entry follows #EXT-X-STREAM-INF
  bool endList = false;
  MasterFigures figures;
};

// A whole decimal number; 0 for anything else.
template <typename Number>
Number ReadNumber(std::string_view text) {
  Number number = 0;
  const auto end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && at == end ? number : 0;
}

// <width>x<height>; both 0 unless both are numbers.
MasterFigures ReadResolution(std::string_view value) {
  const auto x = value.find('x');
  if (x == std::string_view::npos) return {};
  const auto width = ReadNumber<std::uint32_t>(value.substr(0, x));
  const auto height = ReadNumber<std::uint32_t>(value.substr(x + 1));
  if (width == 0 || height == 0) return {};
  return {width, height, 0};
}

// RESOLUTION and BANDWIDTH of one variant's attribute list; a quoted value
// (CODECS="a,b") may hold commas.
MasterFigures ReadVariantFigures(std::string_view attributes) {
  MasterFigures figures;
  while (!attributes.empty()) {
    const auto equals = attributes.find('=');
    if (equals == std::string_view::npos) break;
    const auto name = Trimmed(attributes.substr(0, equals));
    attributes.remove_prefix(equals + 1);
    std::size_t end = 0;
    if (attributes.starts_with('"')) end = std::min(attributes.find('"', 1), attributes.size());
    end = std::min(attributes.find(',', end), attributes.size());
    const auto value = Trimmed(attributes.substr(0, end));
    attributes.remove_prefix(std::min(end + 1, attributes.size()));
    if (name == "BANDWIDTH") figures.bandwidth = ReadNumber<std::uint64_t>(value);
    if (name == "RESOLUTION") figures.Raise(ReadResolution(value));
  }
  return figures;
}

Entries ReadEntries(std::string_view playlist) {
  Entries entries;
  bool variantNext = false;
  while (!playlist.empty()) {
    const auto end = playlist.find('\n');
    const auto line = Trimmed(playlist.substr(0, end));
    playlist.remove_prefix(end == std::string_view::npos ? playlist.size() : end + 1);
    if (line.starts_with("#EXT-X-STREAM-INF:")) {
      entries.figures.Raise(ReadVariantFigures(line.substr(line.find(':') + 1)));
    }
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

void MasterFigures::Raise(const MasterFigures& other) {
  if (other.height > height || (other.height == height && other.width > width)) {
    width = other.width;
    height = other.height;
  }
  bandwidth = std::max(bandwidth, other.bandwidth);
}

MasterFigures ReadMasterFigures(std::string_view playlist) { return ReadEntries(playlist).figures; }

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
