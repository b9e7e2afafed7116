// The two texts that identify the computer to the service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvesk::deviceinfo {

// The baseboard serial number, or the empty text when it cannot be read.
std::string GetBaseBoardSerialNumber();

// The adapter's hardware address as lowercase hex without leading zeros, in
// groups of two joined by "-" (the last group may have one digit).
std::string GetMacAddressNumber();

// The serial number out of the management command's output (LF line ends):
// everything after the first "SerialNumber", trimmed.
std::string SerialNumberFromReport(std::string_view report);

// The notation of GetMacAddressNumber for a 48-bit number.
std::string FormatMacAddress(std::uint64_t address);

}  // namespace morvesk::deviceinfo
