// The posts a client makes to the service's script, as form bodies: for the
// tests that drive the protocol or the core without the program.
#pragma once

#include <string>
#include <string_view>

namespace morvesk::test {

// The form body of a post of type with param1 (param2 and param3 empty),
// every byte percent-encoded.
std::string ProtocolForm(std::string_view type, std::string_view param1);

// The client record of the program build version with CRC text crc, as the
// program writes it, under protectKey.
std::string ClientRecordText(std::string_view protectKey, std::string_view version,
                             std::string_view crc);

// A query_key post of that record, enciphered under protectKey.
std::string QueryKeyForm(std::string_view protectKey, std::string_view version,
                         std::string_view crc);

}  // namespace morvesk::test
