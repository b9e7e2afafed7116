// The CRC text of a file: CRC-32 as uppercase hex without leading zeros, the
// form in which the file list and the client record carry it.
//
// Part of the utility library's contract (namespace filetools), whether or
// not the program calls each function today. Failures: nullopt, as below;
// nothing is thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvesk::filetools {

// CRC-32 of the whole file as uppercase hex without leading zeros (the empty
// text for CRC 0). nullopt when the file cannot be opened or read, so an
// unreadable file never matches an empty CRC text.
std::optional<std::string> crc32(const std::string& fileName);

// The same text for a CRC-32 already computed.
std::string CrcText(std::uint32_t crc);

}  // namespace morvesk::filetools
