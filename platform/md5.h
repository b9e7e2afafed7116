// MD5 digest (RFC 1321) of raw bytes.
#pragma once

#include <array>
#include <string_view>

namespace platform {

std::array<unsigned char, 16> Md5(std::string_view bytes);

}  // namespace platform
