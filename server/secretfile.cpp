#include "server/secretfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "util/failure.h"

namespace morvesk::server {
using failure::Fail;
namespace {

class OpenFile {
 public:
  explicit OpenFile(const std::string& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  const int fd_;
};

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The open file's mode is judged, not the name's: the name may be replaced
// between a check and the opening.
bool Accepted(int fd, const std::string& file, std::string_view what, std::string* error) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return Fail(error, std::string(what) + " " + file + " is not a regular file");
  }
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return Fail(error, std::string(what) + " " + file + " is open to group or others (mode " +
                           Octal(status.st_mode) +
                           "): it must be readable by its owner only (chmod 600 " + file + ")");
  }
  return true;
}

}  // namespace

bool ReadSecretFile(const std::string& file, std::string_view what, std::size_t limit,
                    std::string* bytes, std::string* error) {
  const std::string cannotRead = "cannot read " + std::string(what) + " " + file;
  const OpenFile open(file);
  if (open.fd() < 0) return Fail(error, cannotRead);
  if (!Accepted(open.fd(), file, what, error)) return false;
  bytes->assign(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t count = ::read(open.fd(), bytes->data() + filled, limit - filled);
    if (count < 0) return Fail(error, cannotRead);
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  bytes->resize(filled);
  return true;
}

}  // namespace morvesk::server
