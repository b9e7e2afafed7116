#include "platform/file.h"

#include "util/text.h"

namespace platform {

// The narrow fopen would read the name in the ANSI code page; Cyrillic
// folder names are normal on Russian Windows.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(morvesk::text::ToWide(utf8Path).c_str(), wideMode.c_str());
}

}  // namespace platform
