#include "platform/command_output.h"

#include "util/text.h"

namespace platform {
namespace {

bool StartsWithUtf16Bom(std::string_view raw) { return raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE'; }

// "S\0e\0..." without a mark: an ASCII first character followed by a zero.
bool LooksLikeUtf16(std::string_view raw) { return raw.size() >= 2 && raw[0] != '\0' && raw[1] == '\0'; }

char16_t UnitAt(std::string_view raw, std::size_t at) {
  return static_cast<char16_t>(static_cast<unsigned char>(raw[at]) | static_cast<unsigned char>(raw[at + 1]) << 8);
}

// Little-endian UTF-16 to code points; a surrogate without its partner and
// an odd last byte become U+FFFD.
std::u32string FromUtf16Le(std::string_view raw) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::u32string out;
  out.reserve(raw.size() / 2 + 1);
  for (std::size_t at = 0; at + 1 < raw.size(); at += 2) {
    const char32_t unit = UnitAt(raw, at);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const char32_t next = at + 3 < raw.size() ? UnitAt(raw, at + 2) : 0;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.push_back(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
      at += 2;
    } else {
      out.push_back(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
  }
  if (raw.size() % 2 != 0) out.push_back(kReplacement);
  return out;
}

std::string WithLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r') {
      out.push_back(text[at]);
      continue;
    }
    // A run of CRs before an LF is one line end; a CR without an LF is one.
    std::size_t runEnd = at;
    while (runEnd < text.size() && text[runEnd] == '\r') ++runEnd;
    out.push_back('\n');
    if (runEnd < text.size() && text[runEnd] == '\n') at = runEnd;
  }
  return out;
}

}  // namespace

std::string DecodeCommandOutput(std::string_view raw, const CodePageDecoder& fromCodePage) {
  if (StartsWithUtf16Bom(raw)) return WithLineFeeds(morvesk::text::ToUtf8(FromUtf16Le(raw.substr(2))));
  if (LooksLikeUtf16(raw)) return WithLineFeeds(morvesk::text::ToUtf8(FromUtf16Le(raw)));
  return WithLineFeeds(fromCodePage ? fromCodePage(raw) : std::string(raw));
}

}  // namespace platform
