// CRC-32/ISO-HDLC (the CRC of zlib and PNG), continued piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvesk::platform {

// The CRC of everything so far followed by data; start from 0 (the CRC of
// empty input).
std::uint32_t Crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t size);

}  // namespace morvesk::platform
