#include "publisher/aggregator/glance/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/util/failure.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
using failure::ErrnoText;
using failure::Fail;
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The rename is only kept across a crash once the folder is synced too.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool WriteFileDurably(const fs::path& file, std::string_view bytes, mode_t mode,
                      std::string* error) {
  return WriteFileDurably(file, bytes, mode, static_cast<gid_t>(-1), error);
}

bool WriteFileDurably(const fs::path& file, std::string_view bytes, mode_t mode, gid_t group,
                      std::string* error) {
  const auto folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot write " + file.string() + ": " + ErrnoText());
  std::string reason;
  if (::fchown(fd, static_cast<uid_t>(-1), group) != 0 || ::fchmod(fd, mode) != 0 ||
      !WriteAll(fd, bytes) || ::fsync(fd) != 0) {
    reason = ErrnoText();
  }
  if (::close(fd) != 0 && reason.empty()) reason = ErrnoText();
  if (reason.empty() && ::rename(temporary.c_str(), file.c_str()) != 0) reason = ErrnoText();
  if (reason.empty()) {
    SyncFolder(folder);
    return true;
  }
  ::unlink(temporary.c_str());
  return Fail(error, "cannot write " + file.string() + ": " + reason);
}

}  // namespace morvesk::aggregator
