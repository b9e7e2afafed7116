#include "publisher/aggregator/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/util/failure.h"
#include "publisher/publish/sourcefiles.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
using failure::ErrnoText;
using failure::Fail;
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

fs::path TemporaryOf(const fs::path& file) { return fs::path(file.string() + ".tmp"); }

// Fills the temporary file and flushes it to disk.
bool WriteTemporary(const fs::path& temporary, mode_t mode,
                    const std::function<bool(FileWriter&)>& fill, std::string* error) {
  // Made anew: a leftover of a run that died is replaced, and a link
  // planted at the name is not followed.
  std::error_code ignored;
  fs::remove(temporary, ignored);
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail(error, ErrnoText());
  FileWriter writer(fd);
  // The umask narrowed the mode given to open.
  bool written = ::fchmod(fd, mode) == 0 || Fail(error, ErrnoText());
  if (written && !fill(writer)) {
    written = Fail(error, writer.Failure().empty() ? "not written whole" : writer.Failure());
  }
  if (written && !writer.Flush()) written = Fail(error, writer.Failure());
  if (written && ::fsync(fd) != 0) written = Fail(error, ErrnoText());
  if (::close(fd) != 0 && written) written = Fail(error, ErrnoText());
  return written;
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

bool WriteFileDurably(const fs::path& file, mode_t mode,
                      const std::function<bool(FileWriter&)>& fill, std::string* error) {
  const auto temporary = TemporaryOf(file);
  std::string why;
  if (WriteTemporary(temporary, mode, fill, &why)) {
    std::error_code failure;
    fs::rename(temporary, file, failure);
    if (!failure) {
      const auto folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
      return publish::SyncToDisk(folder, &why) ||
             Fail(error, "cannot flush the folder of " + file.string() + ": " + why);
    }
    why = failure.message();
  }
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return Fail(error, "cannot write " + file.string() + ": " + why);
}

bool WriteFileDurably(const fs::path& file, mode_t mode, std::string_view bytes,
                      std::string* error) {
  return WriteFileDurably(
      file, mode, [bytes](FileWriter& writer) { return writer.Put(bytes); }, error);
}

}  // namespace morvesk::aggregator
