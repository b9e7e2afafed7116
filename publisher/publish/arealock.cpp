#include "publisher/publish/arealock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/util/failure.h"
#include "common/util/readfile.h"
#include "publisher/publish/generations.h"
#include "publisher/publish/sourcefiles.h"

namespace morvesk::publish {
namespace fs = std::filesystem;
using failure::ErrnoText;
using failure::Fail;
namespace {

constexpr std::size_t kMostHolderText = 512;
constexpr auto kRetryPause = std::chrono::milliseconds(100);

// "pid 1234 since 20261215T100000Z: morvesk-service publish --area ..."
std::string ThisHolder() {
  std::string command;
  readfile::ReadFailure failure{};
  readfile::ReadFileCapped("/proc/self/cmdline", kMostHolderText, &command, &failure);
  std::replace(command.begin(), command.end(), '\0', ' ');
  while (!command.empty() && command.back() == ' ') command.pop_back();
  return "pid " + std::to_string(::getpid()) + " since " +
         UtcStamp(std::chrono::system_clock::now()) + ": " + command;
}

// What the holder recorded, as a log may show it; empty when nothing is.
std::string RecordedHolder(int fd) {
  char text[kMostHolderText];
  const ssize_t got = ::pread(fd, text, sizeof text, 0);
  return got > 0 ? Printable(std::string_view(text, static_cast<std::size_t>(got))) : "";
}

// Replaces the file's text; the lock holds whether or not this succeeds.
void Record(int fd, const std::string& holder) {
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, holder.data(), holder.size(), 0);
  }
}

bool TryLock(int fd, bool* taken, std::string* error) {
  *taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  return *taken || errno == EWOULDBLOCK || errno == EINTR ||
         Fail(error, "cannot lock: " + ErrnoText());
}

}  // namespace

// The record goes with the lock: an empty file names nobody.
AreaLock::~AreaLock() {
  if (fd_ < 0) return;
  if (held_) Record(fd_, "");
  ::close(fd_);
}

bool AreaLock::Take(const fs::path& area, const Deadline& deadline, std::string* error) {
  const fs::path file = area / kPublishLockName;
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    return Fail(error, "cannot open the lock file " + file.string() + ": " + ErrnoText());
  }
  for (bool taken = false;;) {
    if (!TryLock(fd_, &taken, error)) return Fail(error, file.string() + ": " + *error);
    if (taken) break;
    const auto left = deadline.at - std::chrono::steady_clock::now();
    if (left <= left.zero()) {
      const std::string holder = RecordedHolder(fd_);
      return Fail(error, "the area " + area.string() + " is locked by another publisher" +
                             (holder.empty() ? "" : " (" + holder + ")") + "; gave up waiting at " +
                             deadline.Words());
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kRetryPause));
  }
  held_ = true;
  Record(fd_, ThisHolder());
  return true;
}

}  // namespace morvesk::publish
