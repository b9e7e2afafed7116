// Files named by UTF-8 paths. Directory work goes through std::filesystem
// with paths made by text/text.h; only opening a stream needs the platform.
#pragma once

#include <cstdio>
#include <filesystem>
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

// True when path itself is a symbolic link or (Windows) a junction, whatever
// it points to; false when it is missing. std::filesystem cannot tell on
// every platform, and a tree walk must not enter such a link.
bool IsLink(const std::filesystem::path& path);

}  // namespace platform
