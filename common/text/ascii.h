// ASCII letter case, for the words that protocols and formats compare without
// case (schemes, host names, header and attribute names, file extensions).
// Bytes other than A-Z and a-z are left as they are, whatever the locale, so
// UTF-8 text passes through whole. Pure functions.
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

}  // namespace morvesk::text
