#include "server/form.h"

#include <algorithm>

namespace morvesk::server {
namespace {

std::optional<int> HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<std::string> DecodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      if (i + 2 >= text.size()) return std::nullopt;
      const auto high = HexValue(text[i + 1]);
      const auto low = HexValue(text[i + 2]);
      if (!high || !low) return std::nullopt;
      out += static_cast<char>(*high * 16 + *low);
      i += 2;
    }
  }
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

}  // namespace morvesk::server
