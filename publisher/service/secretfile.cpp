#include "publisher/service/secretfile.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "common/util/failure.h"
#include "common/util/readfile.h"

namespace morvesk::service {
using failure::Fail;
namespace {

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
  // "e": close on exec, so no child inherits the secret's descriptor.
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> open(std::fopen(file.c_str(), "rbe"),
                                                                std::fclose);
  if (!open) return Fail(error, cannotRead);
  if (!Accepted(fileno(open.get()), file, what, error)) return false;
  readfile::ReadFailure failure{};
  // Past limit - 1 bytes the reading stops with limit of them: the caller
  // judges the size.
  return readfile::ReadCapped(open.get(), limit - 1, bytes, &failure) ||
         failure == readfile::ReadFailure::kTooLarge || Fail(error, cannotRead);
}

}  // namespace morvesk::service
