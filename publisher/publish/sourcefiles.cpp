#include "publisher/publish/sourcefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/util/failure.h"
#include "publisher/publish/filearea.h"

namespace morvesk::publish {
namespace fs = std::filesystem;
using failure::ErrnoText;
using failure::Fail;

namespace {

// C0 controls, DEL and the C1 controls as UTF-8 encodes them (C2 80 to C2 9F).
bool HasControlCharacter(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < name.size() &&
        (static_cast<unsigned char>(name[i + 1]) & 0xe0) == 0x80) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string Printable(std::string_view name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      text += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    text += escaped;
  }
  return text;
}

std::string PrintableList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + Printable(name);
  return text;
}

// A link is refused rather than followed: it would publish what it points at,
// wherever that is; a special file would block the copy or never end.
bool SourceFiles(const fs::path& source, const std::vector<std::string>& exclude,
                 std::vector<SourceFile>* files, std::string* error) {
  files->clear();
  std::vector<std::string> refused;
  std::error_code failure;
  for (fs::directory_iterator entry(source, failure), end; !failure && entry != end;
       entry.increment(failure)) {
    std::string name = entry->path().filename().string();
    if (std::find(exclude.begin(), exclude.end(), name) != exclude.end()) continue;
    std::error_code statusError;
    const fs::file_status status = entry->symlink_status(statusError);
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      refused.push_back(std::move(name));
      continue;
    }
    // nginx serves no name that starts with a dot (the area's own files do),
    // so a list naming one would send the program to a missing file.
    if (!IsServableName(name) || name.front() == '.' || HasControlCharacter(name)) {
      return Fail(error, "cannot publish the file name " + Printable(name));
    }
    files->push_back({entry->path(), std::move(name)});
  }
  if (failure) {
    return Fail(error, "cannot read the folder " + source.string() + ": " + failure.message());
  }
  if (!refused.empty()) {
    std::sort(refused.begin(), refused.end());
    return Fail(error, "only regular files are published; links or special files in " +
                           source.string() + ": " + PrintableList(refused));
  }
  if (files->empty()) return Fail(error, "no file to publish in " + source.string());
  return true;
}

bool SyncToDisk(const fs::path& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(error, ErrnoText());
  bool synced = ::fsync(fd) == 0 || Fail(error, ErrnoText());
  if (::close(fd) != 0 && synced) synced = Fail(error, ErrnoText());
  return synced;
}

namespace {

bool WriteAll(int out, const char* data, std::size_t size, std::string* error) {
  for (std::size_t put = 0; put < size;) {
    const ssize_t written = ::write(out, data + put, size - put);
    if (written < 0 && errno != EINTR) return Fail(error, ErrnoText());
    if (written > 0) put += static_cast<std::size_t>(written);
  }
  return true;
}

bool Pump(int in, int out, std::string* error) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(error, ErrnoText());
    if (!WriteAll(out, buffer, static_cast<std::size_t>(got), error)) return false;
  }
}

// Makes the new file to with mode (less the umask), filled by fill, then on
// disk; both where the copies and the list are written.
template <typename Fill>
bool CreateOnDisk(const fs::path& to, mode_t mode, Fill fill, std::string* error) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) return Fail(error, ErrnoText());
  bool written = fill(out) && (::fsync(out) == 0 || Fail(error, ErrnoText()));
  if (::close(out) != 0 && written) written = Fail(error, ErrnoText());
  return written;
}

bool CopyInto(int in, const fs::path& to, std::string* error) {
  // Read-only whatever the umask: nothing may change a generation's file.
  return CreateOnDisk(
      to, 0444,
      [&](int out) {
        return Pump(in, out, error) && (::fchmod(out, 0444) == 0 || Fail(error, ErrnoText()));
      },
      error);
}

}  // namespace

// Opened without following a link: one may have been swapped in since the
// folder was read.
bool CopyReadOnly(const fs::path& from, const fs::path& to, std::string* error) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return Fail(error, ErrnoText());
  struct stat status {};
  bool copied = false;
  if (::fstat(in, &status) != 0) {
    Fail(error, ErrnoText());
  } else {
    copied = S_ISREG(status.st_mode) ? CopyInto(in, to, error) : Fail(error, "not a regular file");
  }
  ::close(in);
  return copied;
}

bool WriteNewFile(const fs::path& to, std::string_view text, std::string* error) {
  return CreateOnDisk(
      to, 0644, [&](int out) { return WriteAll(out, text.data(), text.size(), error); }, error);
}

}  // namespace morvesk::publish
