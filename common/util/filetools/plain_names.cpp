#include "common/util/filetools/plain_names.h"

#include <algorithm>
#include <string>

#include "common/text/text.h"
#include "common/util/consoletext.h"

namespace morvesk::filetools {

using namespace std::string_view_literals;

namespace {

// Windows reads the superscripts as digits after COM and LPT.
bool IsDeviceDigit(char32_t c) {
  return (c >= U'0' && c <= U'9') || c == U'\u00B9' || c == U'\u00B2' || c == U'\u00B3';
}

char32_t AsciiUpper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

}  // namespace

bool IsPlainFileName(std::string_view fileName) {
  if (!text::IsValidUtf8(fileName)) return false;
  const std::u32string name = text::ToCodePoints(fileName);
  if (name.empty() || name.back() == U'.' || name.back() == U' ') return false;
  if (std::any_of(name.begin(), name.end(), IsForbiddenNameCharacter)) return false;
  return text::Utf16Units(name) <= kMaxNameUtf16Units && !IsReservedDeviceName(name);
}

bool IsForbiddenNameCharacter(char32_t c) {
  return consoletext::IsControlCharacter(c) ||
         U"<>:\"/\\|?*"sv.find(c) != std::u32string_view::npos;
}

// "con.exe", "CON .tar.exe", "com¹.exe": the part before the first dot,
// blanks at its end ignored, names a device.
bool IsReservedDeviceName(std::u32string_view name) {
  std::u32string_view stem = name.substr(0, name.find(U'.'));
  while (!stem.empty() && stem.back() == U' ') stem.remove_suffix(1);
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::u32string prefix;
  for (const char32_t c : stem.substr(0, 3)) prefix += AsciiUpper(c);
  if (stem.size() == 3)
    return prefix == U"CON" || prefix == U"PRN" || prefix == U"AUX" || prefix == U"NUL";
  return (prefix == U"COM" || prefix == U"LPT") && IsDeviceDigit(stem[3]);
}

}  // namespace morvesk::filetools
