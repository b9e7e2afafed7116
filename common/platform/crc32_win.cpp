#include <zlib.h>

#include <algorithm>
#include <limits>

#include "common/platform/crc32.h"

namespace morvesk::platform {

// zlib takes the length as uInt, so larger buffers go in slices.
std::uint32_t Crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  constexpr std::size_t kMaxSlice = std::numeric_limits<uInt>::max();
  uLong running = crc;
  while (size > 0) {
    const std::size_t slice = std::min(size, kMaxSlice);
    running = ::crc32(running, data, static_cast<uInt>(slice));
    data += slice;
    size -= slice;
  }
  return static_cast<std::uint32_t>(running);
}

}  // namespace morvesk::platform
