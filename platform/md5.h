// MD5 digest (RFC 1321) of raw bytes. MD5 is part of the default crypto
// provider on every supported system; should it ever be missing, the digest
// is all zero bytes, which matches no cipher entry.
#pragma once

#include <array>
#include <string_view>

namespace platform {

std::array<unsigned char, 16> Md5(std::string_view bytes);

}  // namespace platform
