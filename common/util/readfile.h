// Reading a whole file into memory, never more than a cap: one loop for every
// reader of small files (settings, lists, keys, sources).
//
// Failures: false, with what failed in *failure; the caller words it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace morvesk::readfile {

enum class ReadFailure { kCannotOpen, kCannotRead, kTooLarge };

// For files whose size is not this module's to limit.
inline constexpr std::uint64_t kNoCap = std::numeric_limits<std::uint64_t>::max();

// The bytes from file's position to its end into *bytes. kTooLarge as soon as
// more than maxBytes came; *bytes then holds the first maxBytes + 1, for a
// caller that judges the size itself.
bool ReadCapped(std::FILE* file, std::uint64_t maxBytes, std::string* bytes, ReadFailure* failure);

// The same for the whole file named by the UTF-8 path fileName.
bool ReadFileCapped(const std::string& fileName, std::uint64_t maxBytes, std::string* bytes,
                    ReadFailure* failure);

}  // namespace morvesk::readfile
