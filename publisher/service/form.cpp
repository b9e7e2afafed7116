#include "publisher/service/form.h"

#include <algorithm>
#include <array>

namespace morvesk::service {
namespace {

constexpr std::array<signed char, 256> kHexValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<signed char>(digit);
  for (int letter = 0; letter < 6; ++letter) {
    values['a' + letter] = values['A' + letter] = static_cast<signed char>(10 + letter);
  }
  return values;
}();

int HexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// Enciphered records are tens of kilobytes: the output is written through a
// pointer into room for the whole input, with no capacity check per byte.
std::optional<std::string> DecodeComponent(std::string_view text) {
  std::string out(text.size(), '\0');
  char* written = out.data();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      *written++ = c == '+' ? ' ' : c;
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    *written++ = static_cast<char>(high << 4 | low);
    i += 2;
  }
  out.resize(static_cast<std::size_t>(written - out.data()));
  return out;
}

}  // namespace

std::optional<FormFields> ParseForm(std::string_view body) {
  FormFields fields;
  while (!body.empty()) {
    const std::size_t end = std::min(body.find('&'), body.size());
    const std::string_view piece = body.substr(0, end);
    body.remove_prefix(std::min(end + 1, body.size()));
    if (piece.empty()) continue;
    const std::size_t equals = std::min(piece.find('='), piece.size());
    auto name = DecodeComponent(piece.substr(0, equals));
    auto value = DecodeComponent(piece.substr(std::min(equals + 1, piece.size())));
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

std::optional<std::string> SingleField(const FormFields& fields, std::string_view name) {
  const auto matches = [name](const auto& field) { return field.first == name; };
  const auto first = std::find_if(fields.begin(), fields.end(), matches);
  if (first == fields.end() || std::find_if(first + 1, fields.end(), matches) != fields.end()) {
    return std::nullopt;
  }
  return first->second;
}

}  // namespace morvesk::service
