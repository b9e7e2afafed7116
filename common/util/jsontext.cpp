#include "common/util/jsontext.h"

#include <utf8cpp/utf8.h>

#include <cmath>
#include <string_view>
#include <utility>

#include "common/text/text.h"

namespace morvesk::jsontext {

namespace {

using Json = nlohmann::ordered_json;

void AppendUnicodeEscape(char32_t unit, std::string& out) {
  static constexpr std::string_view kHexDigits = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

// The characters with a short escape of their own.
constexpr std::pair<char32_t, std::string_view> kShortEscapes[] = {
    {U'"', "\\\""}, {U'\\', "\\\\"}, {U'\b', "\\b"}, {U'\f', "\\f"},
    {U'\n', "\\n"}, {U'\r', "\\r"},  {U'\t', "\\t"},
};

void AppendEscaped(char32_t c, std::string& out) {
  for (const auto& [character, escape] : kShortEscapes) {
    if (c == character) {
      out += escape;
      return;
    }
  }
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else if (c <= 0xFFFF) {
    AppendUnicodeEscape(c, out);
  } else {
    const char32_t offset = c - 0x10000;
    AppendUnicodeEscape(0xD800 + (offset >> 10), out);
    AppendUnicodeEscape(0xDC00 + (offset & 0x3FF), out);
  }
}

bool AppendString(std::string_view utf8, std::string& out) {
  if (!text::IsValidUtf8(utf8)) return false;
  out += '"';
  for (auto it = utf8.begin(); it != utf8.end();) {
    AppendEscaped(static_cast<char32_t>(utf8::unchecked::next(it)), out);
  }
  out += '"';
  return true;
}

bool AppendFloat(double number, std::string& out) {
  if (!std::isfinite(number)) return false;
  out += Json(number).dump();
  return true;
}

bool AppendValue(const Json& value, std::string& out);

bool AppendArray(const Json& array, std::string& out) {
  out += '[';
  const char* separator = "";
  for (const Json& element : array) {
    out += separator;
    if (!AppendValue(element, out)) return false;
    separator = ", ";
  }
  out += ']';
  return true;
}

bool AppendObject(const Json& object, std::string& out) {
  out += '{';
  const char* separator = "";
  for (const auto& [name, member] : object.items()) {
    out += separator;
    if (!AppendString(name, out)) return false;
    out += ": ";
    if (!AppendValue(member, out)) return false;
    separator = ", ";
  }
  out += '}';
  return true;
}

bool AppendValue(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return true;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return true;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return true;
    case Json::value_t::number_float:
      return AppendFloat(value.get<double>(), out);
    case Json::value_t::string:
      return AppendString(value.get_ref<const std::string&>(), out);
    case Json::value_t::array:
      return AppendArray(value, out);
    case Json::value_t::object:
      return AppendObject(value, out);
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
  }
  return false;
}

}  // namespace

std::optional<std::string> WriteJsonText(const nlohmann::ordered_json& value) {
  std::string out;
  if (!AppendValue(value, out)) return std::nullopt;
  return out;
}

}  // namespace morvesk::jsontext
