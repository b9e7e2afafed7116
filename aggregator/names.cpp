#include "aggregator/names.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "text/text.h"

namespace morvesk::aggregator {
namespace {

constexpr std::size_t kMaxUtf16Units = 255;

bool IsForbidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
         std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
}

std::size_t Utf16Units(std::u32string_view text) {
  std::size_t units = 0;
  for (const auto c : text) units += c > 0xFFFF ? 2 : 1;
  return units;
}

char32_t AsciiUpper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

bool IsDeviceName(std::u32string_view name) {
  auto stem = name.substr(0, name.find(U'.'));
  while (!stem.empty() && stem.back() == U' ') stem.remove_suffix(1);
  std::u32string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(), AsciiUpper);
  if (upper == U"CON" || upper == U"PRN" || upper == U"AUX" || upper == U"NUL") return true;
  if (upper.size() != 4 || (upper.substr(0, 3) != U"COM" && upper.substr(0, 3) != U"LPT")) {
    return false;
  }
  // Windows reads the superscripts as digits here.
  const char32_t last = upper[3];
  return (last >= U'0' && last <= U'9') || last == U'\u00B9' || last == U'\u00B2' ||
         last == U'\u00B3';
}

std::string CaseFolded(std::string_view utf8) {
  std::string folded;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .foldCase()
      .toUTF8String(folded);
  return folded;
}

}  // namespace

bool IsPlainWindowsName(std::string_view utf8) {
  if (!text::IsValidUtf8(utf8)) return false;
  const auto name = text::ToCodePoints(utf8);
  return !name.empty() && std::none_of(name.begin(), name.end(), IsForbidden) &&
         name.back() != U'.' && name.back() != U' ' && !IsDeviceName(name) &&
         Utf16Units(name) <= kMaxUtf16Units;
}

std::string PlainWindowsName(std::string_view name, std::string_view extension) {
  auto base = text::ToCodePoints(name);
  std::replace_if(base.begin(), base.end(), IsForbidden, U'_');
  auto tail = text::ToCodePoints(extension);
  std::replace_if(tail.begin(), tail.end(), IsForbidden, U'_');
  const auto trimEnd = [](std::u32string& s) {
    while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
  };
  if (tail.empty()) trimEnd(base);
  if (base.empty()) base.assign(1, U'_');
  const auto joined = [&tail](std::u32string_view head) {
    std::u32string whole;
    whole.reserve(1 + head.size() + tail.size());
    return whole.append(head).append(tail);
  };
  if (IsDeviceName(joined(base))) base.insert(0, 1, U'_');
  while (Utf16Units(base) + Utf16Units(tail) > kMaxUtf16Units && base.size() > 1) {
    base.pop_back();
  }
  auto whole = joined(base);
  trimEnd(whole);
  return whole.empty() ? "_" : text::ToUtf8(whole);
}

std::string FolderNames::Take(std::string_view name, std::string_view extension) {
  auto candidate = PlainWindowsName(name, extension);
  auto folded = CaseFolded(candidate);
  if (taken_.insert(folded).second) return candidate;
  auto& copy = nextCopy_.try_emplace(std::move(folded), 2).first->second;
  do {
    const std::string suffix = " (" + std::to_string(copy++) + ")";
    // The suffix goes on the name as made plain, so it is never cut off.
    candidate = PlainWindowsName(name, suffix + std::string(extension));
  } while (!taken_.insert(CaseFolded(candidate)).second);
  return candidate;
}

}  // namespace morvesk::aggregator
