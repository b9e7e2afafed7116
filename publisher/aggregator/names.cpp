#include "publisher/aggregator/names.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "common/text/text.h"

namespace morvesk::aggregator {
namespace {

// Windows compares names by an uppercase table of single code points, not by
// full case folding.
std::string WindowsUppercase(std::string_view utf8) {
  auto codePoints = text::ToCodePoints(utf8);
  for (auto& c : codePoints) c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
  return text::ToUtf8(codePoints);
}

std::u32string PlainCharacters(std::string_view utf8) {
  auto codePoints = text::ToCodePoints(utf8);
  std::replace_if(codePoints.begin(), codePoints.end(), filetools::IsForbiddenNameCharacter, U'_');
  return codePoints;
}

void TrimEnd(std::u32string& s) {
  while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
}

}  // namespace

std::u32string_view CutToUtf16Units(std::u32string_view codePoints, std::size_t maxUnits) {
  std::size_t units = 0, kept = 0;
  for (; kept < codePoints.size(); ++kept) {
    units += codePoints[kept] > 0xFFFF ? 2 : 1;
    if (units > maxUnits) break;
  }
  return codePoints.substr(0, kept);
}

std::string PlainWindowsName(std::string_view name, std::string_view extension,
                             std::size_t maxUnits) {
  const auto tail = PlainCharacters(extension);
  const auto tailUnits = std::min(text::Utf16Units(tail), maxUnits - 1);
  auto base = PlainCharacters(name);
  // At least one character of the name stays, as a name of its own.
  const auto kept = CutToUtf16Units(base, maxUnits - tailUnits).size();
  if (!base.empty()) base.resize(std::max<std::size_t>(1, kept));
  if (tail.empty()) TrimEnd(base);
  if (base.empty()) base.assign(1, U'_');
  auto whole = base + tail;
  if (filetools::IsReservedDeviceName(whole)) whole.insert(0, 1, U'_');
  TrimEnd(whole);
  return whole.empty() ? "_" : text::ToUtf8(whole);
}

std::string FolderNames::Take(std::string_view name, std::string_view extension) {
  auto candidate = PlainWindowsName(name, extension, maxUnits_);
  auto upper = WindowsUppercase(candidate);
  if (taken_.insert(upper).second) return candidate;
  auto& copy = nextCopy_.try_emplace(std::move(upper), 2).first->second;
  do {
    const std::string suffix = " (" + std::to_string(copy++) + ")";
    // The suffix goes on the name as made plain, so it is never cut off.
    candidate = PlainWindowsName(name, suffix + std::string(extension), maxUnits_);
  } while (!taken_.insert(WindowsUppercase(candidate)).second);
  return candidate;
}

}  // namespace morvesk::aggregator
