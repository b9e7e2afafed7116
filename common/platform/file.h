// Files named by UTF-8 paths. Directory work goes through std::filesystem
// with paths made by common/text/text.h; only opening a stream needs the platform.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace morvesk::platform {

// The separator the program puts between its directory and a file name.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// fopen for a UTF-8 path (mode as for fopen, always binary: "rb"). nullptr
// on failure. Files the program writes are made with CreateNewFile.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

// A new, empty regular file under utf8Path, open for writing raw bytes.
// Whatever file or link (dangling, to a file, to a folder) stood under the
// name is removed first, and the creation itself refuses to follow or reuse
// anything planted there meanwhile: what a link led to is never written,
// created or deleted. nullptr when a folder stands there or the file cannot
// be made.
std::FILE* CreateNewFile(const std::string& utf8Path);

// Removes a file or a link of any kind under utf8Path, never a folder and
// never what a link leads to. True when no file or link stands there now
// (a real folder may).
bool RemoveFileOrLink(const std::string& utf8Path);

// True when path itself is a symbolic link or (Windows) a junction, whatever
// it points to; false when it is missing. std::filesystem cannot tell on
// every platform, and a tree walk must not enter such a link.
bool IsLink(const std::filesystem::path& path);

}  // namespace morvesk::platform
