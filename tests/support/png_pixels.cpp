#include "tests/support/png_pixels.h"

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/tempdir.h"

namespace morvesk::test {
namespace {

std::uint32_t BigEndian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

int Paeth(int left, int up, int upLeft) {
  const int guess = left + up - upLeft;
  const int toLeft = std::abs(guess - left), toUp = std::abs(guess - up),
            toUpLeft = std::abs(guess - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  return toUp <= toUpLeft ? up : upLeft;
}

// Undoes the filter of each row in place; false for an unknown filter.
bool Unfilter(std::vector<unsigned char>* data, std::size_t height, std::size_t stride,
              std::size_t channels) {
  for (std::size_t row = 0; row < height; ++row) {
    unsigned char* line = data->data() + row * (stride + 1);
    const unsigned char* above = row ? line - (stride + 1) + 1 : nullptr;
    const int filter = line[0];
    unsigned char* pixels = line + 1;
    for (std::size_t i = 0; i < stride; ++i) {
      const int left = i >= channels ? pixels[i - channels] : 0;
      const int up = above ? above[i] : 0;
      const int upLeft = above && i >= channels ? above[i - channels] : 0;
      int add = 0;
      switch (filter) {
        case 0:
          add = 0;
          break;
        case 1:
          add = left;
          break;
        case 2:
          add = up;
          break;
        case 3:
          add = (left + up) / 2;
          break;
        case 4:
          add = Paeth(left, up, upLeft);
          break;
        default:
          return false;
      }
      pixels[i] = static_cast<unsigned char>(pixels[i] + add);
    }
  }
  return true;
}

}  // namespace

std::optional<Pixels> ReadPng(const std::filesystem::path& file) {
  const std::string bytes = Contents(file);
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  Pixels image;
  std::size_t channels = 0;
  std::string compressed;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const auto length = BigEndian(bytes, at);
    const auto type = bytes.substr(at + 4, 4);
    if (at + 12 + length > bytes.size()) return std::nullopt;
    const std::string_view body(bytes.data() + at + 8, length);
    if (type == "IHDR") {
      image.width = BigEndian(body, 0);
      image.height = BigEndian(body, 4);
      const int depth = body[8], colour = body[9], interlace = body[12];
      if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) return std::nullopt;
      channels = colour == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      compressed.append(body);
    }
    at += 12 + length;
  }
  if (channels == 0) return std::nullopt;
  const std::size_t stride = image.width * channels;
  std::vector<unsigned char> data(image.height * (stride + 1));
  uLongf size = data.size();
  if (uncompress(data.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK ||
      size != data.size() || !Unfilter(&data, image.height, stride, channels)) {
    return std::nullopt;
  }
  image.rgb.reserve(image.width * image.height);
  for (std::size_t row = 0; row < image.height; ++row) {
    const unsigned char* pixel = data.data() + row * (stride + 1) + 1;
    for (std::size_t x = 0; x < image.width; ++x, pixel += channels) {
      image.rgb.push_back(std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2]);
    }
  }
  return image;
}

}  // namespace morvesk::test
