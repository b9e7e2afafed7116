#include "common/util/filetools/crc_text.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "common/platform/crc32.h"
#include "common/platform/file.h"

namespace morvesk::filetools {

namespace {

constexpr std::size_t kCrcPieceSize = 65536;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::string CrcText(std::uint32_t crc) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string digits;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const char digit = kHexDigits[(crc >> shift) & 0xF];
    if (!digits.empty() || digit != '0') digits += digit;
  }
  return digits;
}

std::optional<std::string> crc32(const std::string& fileName) {
  const FileHandle file(platform::OpenFile(fileName, "rb"));
  if (!file) return std::nullopt;
  // The pieces are read straight into our buffer, not through stdio's.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::vector<unsigned char> piece(kCrcPieceSize);
  std::uint32_t crc = 0;
  while (const std::size_t size = std::fread(piece.data(), 1, piece.size(), file.get())) {
    crc = platform::Crc32Update(crc, piece.data(), size);
  }
  if (std::ferror(file.get())) return std::nullopt;
  return CrcText(crc);
}

}  // namespace morvesk::filetools
