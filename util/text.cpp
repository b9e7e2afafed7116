#include "util/text.h"

#include <utf8cpp/utf8.h>

#include <iterator>

namespace morvesk::text {

namespace {

std::string Repaired(std::string_view utf8) {
  std::string repaired;
  repaired.reserve(utf8.size());
  utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(repaired));
  return repaired;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) { return utf8::is_valid(bytes.begin(), bytes.end()); }

std::u32string ToCodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  if (IsValidUtf8(utf8)) {
    utf8::unchecked::utf8to32(utf8.begin(), utf8.end(), std::back_inserter(out));
  } else {
    const std::string repaired = Repaired(utf8);
    utf8::unchecked::utf8to32(repaired.begin(), repaired.end(), std::back_inserter(out));
  }
  return out;
}

std::string ToUtf8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t c : codePoints) utf8::append(c, std::back_inserter(out));
  return out;
}

std::string ToUtf8(char32_t codePoint) { return ToUtf8(std::u32string_view(&codePoint, 1)); }

std::wstring ToWide(std::string_view utf8) {
  const std::string repaired = Repaired(utf8);
  std::u16string u16;
  utf8::unchecked::utf8to16(repaired.begin(), repaired.end(), std::back_inserter(u16));
  if constexpr (sizeof(wchar_t) == 2) {
    return std::wstring(u16.begin(), u16.end());
  } else {
    const std::u32string u32 = ToCodePoints(repaired);
    return std::wstring(u32.begin(), u32.end());
  }
}

std::string FromWide(std::wstring_view wide) {
  std::string out;
  if constexpr (sizeof(wchar_t) == 2) {
    const std::u16string u16(wide.begin(), wide.end());
    utf8::utf16to8(u16.begin(), u16.end(), std::back_inserter(out));
  } else {
    for (wchar_t c : wide) utf8::append(static_cast<char32_t>(c), std::back_inserter(out));
  }
  return out;
}

std::filesystem::path ToFsPath(std::string_view utf8) {
  const std::string repaired = Repaired(utf8);
  return std::filesystem::path(std::u8string(repaired.begin(), repaired.end()));
}

std::string FromFsPath(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace morvesk::text
