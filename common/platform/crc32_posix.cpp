#include <isa-l/crc.h>

#include "common/platform/crc32.h"

namespace morvesk::platform {

// ISA-L's reflected gzip CRC is zlib's CRC-32, vectorised: reading a file
// back for its CRC then costs little more than reading it.
std::uint32_t Crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

}  // namespace morvesk::platform
