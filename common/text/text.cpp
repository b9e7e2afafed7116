#include "common/text/text.h"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

// utfcpp's checked functions throw on bad input; every function here repairs
// first (U+FFFD) and then uses the unchecked forms, so nothing is thrown.
namespace morvesk::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string Repaired(std::string_view utf8) {
  std::string repaired;
  repaired.reserve(utf8.size());
  utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(repaired));
  return repaired;
}

bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 units to code points; a surrogate without its partner becomes U+FFFD.
std::u32string FromUtf16(std::u16string_view units) {
  std::u32string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      out.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(IsScalarValue(unit) ? unit : kReplacement);
    }
  }
  return out;
}

}  // namespace

// Reply bodies run to many megabytes of ASCII: skip ASCII eight bytes at a
// time and let utfcpp check only the runs of other bytes. An ASCII byte
// always starts a character, so each such run must be valid on its own.
bool IsValidUtf8(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const char* it = bytes.data();
  const char* const end = it + bytes.size();
  while (it != end) {
    std::uint64_t word = 0;
    if (end - it >= 8 && (std::memcpy(&word, it, 8), (word & kHighBits) == 0)) {
      it += 8;
    } else if (static_cast<unsigned char>(*it) < 0x80) {
      ++it;
    } else {
      const char* runEnd =
          std::find_if(it, end, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (!utf8::is_valid(it, runEnd)) return false;
      it = runEnd;
    }
  }
  return true;
}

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
  for (char32_t c : codePoints) {
    utf8::unchecked::append(IsScalarValue(c) ? c : kReplacement, std::back_inserter(out));
  }
  return out;
}

std::string ToUtf8(char32_t codePoint) { return ToUtf8(std::u32string_view(&codePoint, 1)); }

std::wstring ToWide(std::string_view utf8) {
  const std::string repaired = Repaired(utf8);
  if constexpr (sizeof(wchar_t) == 2) {
    std::wstring wide;
    wide.reserve(repaired.size());
    utf8::unchecked::utf8to16(repaired.begin(), repaired.end(), std::back_inserter(wide));
    return wide;
  } else {
    std::wstring wide;
    wide.reserve(repaired.size());
    utf8::unchecked::utf8to32(repaired.begin(), repaired.end(), std::back_inserter(wide));
    return wide;
  }
}

std::string FromUtf16Le(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  std::u32string codePoints = FromUtf16(units);
  if (bytes.size() % 2 != 0) codePoints.push_back(kReplacement);
  return ToUtf8(codePoints);
}

std::string FromWide(std::wstring_view wide) {
  if constexpr (sizeof(wchar_t) == 2) {
    return ToUtf8(FromUtf16(std::u16string(wide.begin(), wide.end())));
  } else {
    return ToUtf8(std::u32string(wide.begin(), wide.end()));
  }
}

std::filesystem::path ToFsPath(std::string_view utf8) {
  const std::string repaired = Repaired(utf8);
  return std::filesystem::path(std::u8string(repaired.begin(), repaired.end()));
}

namespace {

// path::u8string() throws where a wide native name holds a lone surrogate;
// a narrow native name is taken as the bytes it is.
template <typename NativeString>
std::string NativeToUtf8(const NativeString& native) {
  if constexpr (std::is_same_v<typename NativeString::value_type, wchar_t>) {
    return FromWide(native);
  } else {
    return std::string(native.begin(), native.end());
  }
}

}  // namespace

std::string FromFsPath(const std::filesystem::path& path) { return NativeToUtf8(path.native()); }

std::size_t Utf16Units(std::u32string_view codePoints) {
  std::size_t units = 0;
  for (const char32_t c : codePoints) units += c > 0xFFFF ? 2 : 1;
  return units;
}

}  // namespace morvesk::text
