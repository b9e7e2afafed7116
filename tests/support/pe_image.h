// The head of a Windows program as its PE headers describe it, for the
// archivers the aggregator's tests publish and never start on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace morvesk::test {

struct PeImage {
  std::uint32_t peOffset = 0x80;  // where the DOS header points
  std::uint16_t machine = 0x8664;
  std::uint16_t characteristics = 0x0022;  // executable, large addresses
  std::uint16_t magic = 0x020B;            // PE32+
  std::uint16_t subsystem = 3;             // the console
};

// "MZ", the DOS header pointing at the PE headers, and those; a console
// program for x64 unless told otherwise.
inline std::string PeImageBytes(const PeImage& image = {}) {
  std::string bytes(image.peOffset + 4 + 20 + 240, '\0');
  const auto put = [&bytes](std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  };
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put(0x3C, image.peOffset, 4);
  const auto pe = image.peOffset;
  bytes.replace(pe, 4, std::string("PE\0\0", 4));
  put(pe + 4, image.machine, 2);
  put(pe + 4 + 16, 240, 2);  // the optional header's size
  put(pe + 4 + 18, image.characteristics, 2);
  put(pe + 24, image.magic, 2);
  put(pe + 24 + 68, image.subsystem, 2);
  return bytes;
}

}  // namespace morvesk::test
