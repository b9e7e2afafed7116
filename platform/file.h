// Files named by UTF-8 paths. Directory work goes through std::filesystem
// with paths made by util/text.h; only opening a stream needs the platform.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// The separator the program puts between its directory and a file name.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// fopen for a UTF-8 path (mode as for fopen, always binary: "rb", "wb").
// nullptr on failure.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

}  // namespace platform
