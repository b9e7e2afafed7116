#include <windows.h>

#include "platform/file.h"
#include "text/text.h"

namespace platform {

// The narrow fopen would read the name in the ANSI code page; Cyrillic
// folder names are normal on Russian Windows.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(morvesk::text::ToWide(utf8Path).c_str(), wideMode.c_str());
}

// libstdc++ on Windows reads file status through _wstat, which follows
// symbolic links and junctions alike; the reparse-point attribute does not.
bool IsLink(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace platform
