#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform/file.h"

namespace morvesk::platform {

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  return std::fopen(utf8Path.c_str(), mode);
}

// lstat and unlink look at the name itself, never through a link.
bool RemoveFileOrLink(const std::string& utf8Path) {
  struct stat info {};
  if (lstat(utf8Path.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) return true;
  return unlink(utf8Path.c_str()) == 0 || errno == ENOENT;
}

// O_EXCL and O_NOFOLLOW: a link planted after the removal fails the
// creation instead of being followed.
std::FILE* CreateNewFile(const std::string& utf8Path) {
  if (!RemoveFileOrLink(utf8Path)) return nullptr;
  const int fd = open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

bool IsLink(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

}  // namespace morvesk::platform
