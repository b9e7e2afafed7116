#include "publisher/aggregator/cleantext.h"

#include <algorithm>
#include <array>

#include "common/text/ascii.h"
#include "publisher/aggregator/url_parts.h"

namespace morvesk::aggregator {
namespace {

// How many bytes of s at i make a character to remove; 0 to keep it.
std::size_t ControlAt(const std::string& s, std::size_t i) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte == '\r' || byte == '\n') return 0;
  if (byte < 0x20 || byte == 0x7F) return 1;
  const auto next = [&s, i](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return 2;  // C1
  if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) return 3;
  return 0;
}

}  // namespace

void RemoveControls(std::string* utf8) {
  auto& s = *utf8;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\t') {
      s[kept++] = ' ';
      ++i;
    } else if (const auto skip = ControlAt(s, i); skip > 0) {
      i += skip;
    } else {
      s[kept++] = s[i++];
    }
  }
  s.resize(kept);
}

bool HasStreamScheme(std::string_view address) {
  static constexpr std::array<std::string_view, 10> kSchemes = {
      "http", "https", "rtmp", "rtmps", "rtsp", "rtp", "udp", "mms", "mmsh", "srt"};
  const auto scheme = text::AsciiLower(SchemeOf(address).value_or(""));
  return std::find(kSchemes.begin(), kSchemes.end(), scheme) != kSchemes.end();
}

std::string_view CutUtf8ToUtf16Units(std::string_view utf8, std::size_t maxUnits) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    // A four-byte sequence is beyond the BMP: a surrogate pair in UTF-16.
    units += byte >= 0xF0 ? 2 : 1;
    if (units > maxUnits) return utf8.substr(0, i);
  }
  return utf8;
}

}  // namespace morvesk::aggregator
