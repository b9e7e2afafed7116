#include "publisher/aggregator/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/util/failure.h"
#include "publisher/publish/sourcefiles.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
using failure::ErrnoText;
using failure::Fail;
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

constexpr gid_t kOwnGroup = static_cast<gid_t>(-1);

// Fills the new temporary file fd and flushes it to disk.
bool Fill(int fd, mode_t mode, gid_t group, const std::function<bool(FileWriter&)>& fill,
          std::string* error) {
  FileWriter writer(fd);
  // mkostemp made it 0600.
  if (::fchown(fd, static_cast<uid_t>(-1), group) != 0 || ::fchmod(fd, mode) != 0) {
    return Fail(error, ErrnoText());
  }
  if (!fill(writer)) {
    return Fail(error, writer.Failure().empty() ? "not written whole" : writer.Failure());
  }
  if (!writer.Flush()) return Fail(error, writer.Failure());
  return ::fsync(fd) == 0 || Fail(error, ErrnoText());
}

bool Replace(const fs::path& file, const std::function<bool(FileWriter&)>& fill, mode_t mode,
             gid_t group, std::string* error) {
  const auto folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot write " + file.string() + ": " + ErrnoText());
  std::string why;
  bool written = Fill(fd, mode, group, fill, &why);
  if (::close(fd) != 0 && written) written = Fail(&why, ErrnoText());
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = Fail(&why, ErrnoText());
  if (!written) {
    ::unlink(temporary.c_str());
    return Fail(error, "cannot write " + file.string() + ": " + why);
  }
  // The rename lasts through a crash only once the folder is on disk too.
  std::string ignored;
  publish::SyncToDisk(folder, &ignored);
  return true;
}

}  // namespace

bool FileWriter::Put(std::string_view bytes) {
  if (!failure_.empty()) return false;
  if (buffer_.size() + bytes.size() > kBufferBytes && !Flush()) return false;
  if (bytes.size() >= kBufferBytes) return WriteOut(bytes);
  buffer_.append(bytes);
  return true;
}

bool FileWriter::Flush() {
  if (!failure_.empty()) return false;
  const bool written = WriteOut(buffer_);
  buffer_.clear();
  return written;
}

bool FileWriter::WriteOut(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure_ = written < 0 ? ErrnoText() : "nothing written";
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool WriteFileDurably(const fs::path& file, const std::function<bool(FileWriter&)>& fill,
                      mode_t mode, std::string* error) {
  return Replace(file, fill, mode, kOwnGroup, error);
}

bool WriteFileDurably(const fs::path& file, std::string_view bytes, mode_t mode,
                      std::string* error) {
  return WriteFileDurably(file, bytes, mode, kOwnGroup, error);
}

bool WriteFileDurably(const fs::path& file, std::string_view bytes, mode_t mode, gid_t group,
                      std::string* error) {
  return Replace(
      file, [bytes](FileWriter& writer) { return writer.Put(bytes); }, mode, group, error);
}

}  // namespace morvesk::aggregator
