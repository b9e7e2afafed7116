// MD5 digest (RFC 1321) of raw bytes. MD5 is part of the default crypto
// provider on every supported system; should it ever be missing, there is no
// digest (nullopt) rather than a made-up one.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace morvesk::platform {

using Md5Digest = std::array<unsigned char, 16>;

std::optional<Md5Digest> Md5(std::string_view bytes);

}  // namespace morvesk::platform
