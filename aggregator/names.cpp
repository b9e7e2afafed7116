/*
 * Makes names that Windows accepts and keeps them unique within a folder. FolderNames passes each
 * name through PlainWindowsName before comparing it, since two different names can become the same
 * once made plain.
 */
#include "aggregator/names.h"

#include <unicode/unistr.h>

#include <algorithm>

#include "text/text.h"
#include "util/filetools.h"

namespace morvesk::aggregator {
namespace {

std::string CaseFolded(std::string_view utf8) {
  std::string folded;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .foldCase()
      .toUTF8String(folded);
  return folded;
}

}  // namespace

std::string PlainWindowsName(std::string_view name, std::string_view extension) {
  auto base = text::ToCodePoints(name);
  std::replace_if(base.begin(), base.end(), filetools::IsForbiddenNameCharacter, U'_');
  auto tail = text::ToCodePoints(extension);
  std::replace_if(tail.begin(), tail.end(), filetools::IsForbiddenNameCharacter, U'_');
  const auto trimEnd = [](std::u32string& s) {
    while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
  };
  // With an extension behind it, a dot or space at the end of the name is harmless and stays.
  if (tail.empty()) trimEnd(base);
  if (base.empty()) base.assign(1, U'_');
  const auto joined = [&tail](std::u32string_view head) {
    std::u32string whole;
    whole.reserve(1 + head.size() + tail.size());
    return whole.append(head).append(tail);
  };
  // Tested with the extension attached and before shortening, so the added "_" is counted in the
  // length.
  if (filetools::IsReservedDeviceName(joined(base))) base.insert(0, 1, U'_');
  // Only the name is cut, down to one character at least. With a limit of 255 and an extension of
  // 4 units, 251 remain for it.
  while (text::Utf16Units(base) + text::Utf16Units(tail) > filetools::kMaxNameUtf16Units &&
         base.size() > 1) {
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
  // The third "News" starts at (3) because the second left the counter there. The loop still tests
  // each result, as a stream may itself be called "News (3)".
  auto& copy = nextCopy_.try_emplace(std::move(folded), 2).first->second;
  do {
    const std::string suffix = " (" + std::to_string(copy++) + ")";
    // The suffix goes on the name as made plain, so it is never cut off.
    candidate = PlainWindowsName(name, suffix + std::string(extension));
  } while (!taken_.insert(CaseFolded(candidate)).second);
  return candidate;
}

}  // namespace morvesk::aggregator
