// ASCII letter case and blanks, for the words that protocols and formats
// compare without case (schemes, host names, header and attribute names,
// file extensions) and read between blanks. Bytes other than A-Z and a-z,
// and than the blanks asked for, are left as they are, whatever the locale,
// so UTF-8 text passes through whole. Pure functions.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace morvesk::text {

inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// text without the bytes of blanks at either end; empty when it is all blanks.
inline std::string_view TrimBlanks(std::string_view text, std::string_view blanks = " \t") {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace morvesk::text
