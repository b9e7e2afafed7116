#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "common/platform/file.h"
#include "common/platform/file_attributes.h"
#include "common/text/text.h"

namespace morvesk::platform {

// The narrow fopen would read the name in the ANSI code page; Cyrillic
// folder names are normal on Russian Windows.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(morvesk::text::ToWide(utf8Path).c_str(), wideMode.c_str());
}

// GetFileAttributesW reports the name itself: a junction or symbolic link
// shows as a reparse point, not as what it leads to.
bool RemoveFileOrLink(const std::string& utf8Path) {
  const std::wstring wide = morvesk::text::ToWide(utf8Path);
  switch (RemovalFor(GetFileAttributesW(wide.c_str()))) {
    case NameRemoval::kNothing:
      return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    case NameRemoval::kKeepFolder:
      return true;
    case NameRemoval::kDeleteFile:
      return DeleteFileW(wide.c_str()) != 0;
    case NameRemoval::kRemoveFolderLink:
      return RemoveDirectoryW(wide.c_str()) != 0;
  }
  return false;
}

// CREATE_NEW never opens what already stands under the name, and
// FILE_FLAG_OPEN_REPARSE_POINT keeps the call from following a link.
std::FILE* CreateNewFile(const std::string& utf8Path) {
  if (!RemoveFileOrLink(utf8Path)) return nullptr;
  const HANDLE handle =
      CreateFileW(morvesk::text::ToWide(utf8Path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

// libstdc++ on Windows reads file status through _wstat, which follows
// symbolic links and junctions alike; the reparse-point attribute does not.
bool IsLink(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace morvesk::platform
