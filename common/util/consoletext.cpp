#include "common/util/consoletext.h"

#include "common/text/text.h"

namespace morvesk::consoletext {

namespace {

std::string Shown(std::string_view text, std::u32string_view kept) {
  std::u32string codePoints = text::ToCodePoints(text);
  for (char32_t& c : codePoints) {
    if (IsControlCharacter(c) && kept.find(c) == std::u32string_view::npos) c = U'?';
  }
  return text::ToUtf8(codePoints);
}

}  // namespace

bool IsControlCharacter(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string ShownName(std::string_view name) { return Shown(name, U""); }

std::string ShownServiceText(std::string_view text) { return Shown(text, U"\n\t"); }

}  // namespace morvesk::consoletext
