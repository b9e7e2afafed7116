#include "publisher/service/version_resource.h"

#include <algorithm>
#include <cstdint>

namespace morvesk::service {
namespace {

constexpr std::size_t kMaxVersionLength = 32;

std::uint16_t Word(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::string Utf16Le(std::string_view ascii) {
  std::string wide;
  for (const char c : ascii) wide += {c, '\0'};
  return wide;
}

// A string entry of a version resource at the file offset of its key: three
// 16-bit words before the key (length, value length in characters with its
// NUL, type 1 for text), the key, then the value at the next 32-bit boundary.
std::optional<std::string> EntryValue(std::string_view bytes, std::size_t key,
                                      std::size_t keySize) {
  if (key < 6 || (key - 6) % 4 != 0 || Word(bytes, key - 2) != 1) return std::nullopt;
  const std::size_t characters = Word(bytes, key - 4);
  const std::size_t value = (key + keySize + 3) / 4 * 4;
  if (characters < 2 || value + 2 * characters > bytes.size()) return std::nullopt;
  std::string text;
  for (std::size_t at = value; at < value + 2 * characters; at += 2) {
    const std::uint16_t c = Word(bytes, at);
    if (c == 0 || c > 0x7f) break;
    text += static_cast<char>(c);
  }
  if (text.size() + 1 != characters || !IsVersionText(text)) return std::nullopt;
  return text;
}

}  // namespace

bool IsVersionText(std::string_view text) {
  return !text.empty() && text.size() <= kMaxVersionLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

std::optional<std::string> ResourceVersion(std::string_view programBytes) {
  const std::string key = Utf16Le(std::string_view("ProductVersion", 15));  // with its NUL
  for (std::size_t at = programBytes.find(key); at != std::string_view::npos;
       at = programBytes.find(key, at + 1)) {
    if (auto value = EntryValue(programBytes, at, key.size())) return value;
  }
  return std::nullopt;
}

}  // namespace morvesk::service
