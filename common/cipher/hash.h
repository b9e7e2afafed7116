// The text digest on its own: MD5 of the UTF-8 bytes as 32 lowercase hex
// digits, or the empty text when the system offers no MD5.
#pragma once

#include <string>
#include <string_view>

#include "common/platform/md5.h"

namespace morvesk::hash {

std::string md5(std::string_view text);

// The digest's 32 lowercase hexadecimal digits, written to out.
void WriteHex(const platform::Md5Digest& digest, char* out);

}  // namespace morvesk::hash
