// The pixels of a PNG file of the kind Chromium's screenshots are: 8 bits a
// channel, RGB or RGBA, not interlaced. Enough for a test to tell a rendered
// page from a blank one, and to find a colour it drew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace morvesk::test {

struct Pixels {
  std::size_t width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row; alpha left out
};

// nullopt when the file cannot be read or is not a PNG of that kind.
std::optional<Pixels> ReadPng(const std::filesystem::path& file);

}  // namespace morvesk::test
