// Names of parameterised test cases, as ctest and --gtest_filter show them:
// gtest takes only letters, digits and '_', and without a name a case is
// listed by its number or by the bytes of its parameter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvesk::test {

// The text's ASCII letters and digits, every run of anything else as one
// '_', cut to a readable length; "empty" when nothing is left.
inline std::string ParamName(std::string_view text) {
  constexpr std::size_t kLongest = 24;
  std::string name;
  for (const char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (kept) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
    if (name.size() == kLongest) break;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}

// For rows known only by their input: the row's number comes first, since
// two inputs can read alike once cut down ("." and "..", or Cyrillic).
inline std::string ParamName(std::size_t row, std::string_view text) {
  const std::string name = ParamName(text);
  return "row" + std::to_string(row) + (name == "empty" ? "" : "_" + name);
}

}  // namespace morvesk::test
