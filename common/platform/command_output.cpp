#include "common/platform/command_output.h"

#include "common/text/text.h"

namespace morvesk::platform {
namespace {

bool StartsWithUtf16Bom(std::string_view raw) {
  return raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE';
}

// "S\0e\0..." without a mark: an ASCII first character followed by a zero.
bool LooksLikeUtf16(std::string_view raw) {
  return raw.size() >= 2 && raw[0] != '\0' && raw[1] == '\0';
}

// Every CR LF pair and every lone CR is one line end, so the CR CR LF that
// wmic writes into a pipe gives two.
std::string WithLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r') {
      out.push_back(text[at]);
      continue;
    }
    out.push_back('\n');
    if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
  }
  return out;
}

}  // namespace

std::string DecodeCommandOutput(std::string_view raw, const CodePageDecoder& fromCodePage) {
  if (StartsWithUtf16Bom(raw)) return WithLineFeeds(morvesk::text::FromUtf16Le(raw.substr(2)));
  if (LooksLikeUtf16(raw)) return WithLineFeeds(morvesk::text::FromUtf16Le(raw));
  return WithLineFeeds(fromCodePage ? fromCodePage(raw) : std::string(raw));
}

}  // namespace morvesk::platform
