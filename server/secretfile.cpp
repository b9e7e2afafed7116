#include "server/secretfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace morvesk::server {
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
std::optional<std::string> Refusal(int fd, const std::string& file, std::string_view what) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::string(what) + " " + file + " is not a regular file";
  }
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return std::string(what) + " " + file + " is open to group or others (mode " +
           Octal(status.st_mode) + "): it must be readable by its owner only (chmod 600 " + file +
           ")";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadSecretFile(const std::string& file, std::string_view what,
                                          std::size_t limit, std::string* error) {
  const OpenFile open(file);
  if (open.fd() < 0) {
    *error = "cannot read " + std::string(what) + " " + file;
    return std::nullopt;
  }
  if (auto refusal = Refusal(open.fd(), file, what)) {
    *error = std::move(*refusal);
    return std::nullopt;
  }
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t count = ::read(open.fd(), bytes.data() + filled, limit - filled);
    if (count < 0) {
      *error = "cannot read " + std::string(what) + " " + file;
      return std::nullopt;
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace morvesk::server
