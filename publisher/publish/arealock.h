// The turn publishers of one area take: an exclusive lock on the area's lock
// file, which goes with the process that holds it, a crash included. The
// holder writes who it is into the file, so that a publisher kept waiting
// can name it.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <filesystem>
#include <string>

#include "publisher/publish/deadline.h"

namespace morvesk::publish {

class AreaLock {
 public:
  AreaLock() = default;
  ~AreaLock();
  AreaLock(const AreaLock&) = delete;
  AreaLock& operator=(const AreaLock&) = delete;

  // Takes area's lock, waiting for it until deadline, and records this
  // process in the file (its id, the time it took the lock and its command
  // line) until it lets go. Fails when the file cannot be opened, or the lock is still held at
  // deadline: *error then names the holder as the file records it.
  bool Take(const std::filesystem::path& area, const Deadline& deadline, std::string* error);

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace morvesk::publish
