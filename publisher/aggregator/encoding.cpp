#include "publisher/aggregator/encoding.h"

#include <unicode/unistr.h>

#include "common/text/text.h"

namespace morvesk::aggregator {

std::string SourceTextToUtf8(std::string_view bytes, bool* converted) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  *converted = !text::IsValidUtf8(bytes);
  if (!*converted) return std::string(bytes);
  // Every byte has a Windows-1251 reading (0x98 maps to U+FFFD), so the
  // conversion cannot fail.
  const icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()),
                                   "windows-1251");
  std::string utf8;
  decoded.toUTF8String(utf8);
  return utf8;
}

}  // namespace morvesk::aggregator
