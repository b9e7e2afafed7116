// A value read from a file and read again only when the file changes, for a
// reader asked on every request: one read per change, not one per request.
// The file has changed when stat names another inode (a new file renamed
// into place), size or modification time (a file written in place).
//
// A read that fails leaves the last good value in force, marked stale, and
// is tried again on the next call, so a failure that passes (no descriptor
// free, a file caught half-written) passes here as well. Safe to use from
// many threads: reads run under a lock, so callers wait for one read rather
// than start their own.
//
// Failures: the reader's, false with the reason in *error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace morvesk::publish {

// What stat tells of a file that a replacement or a write changes.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::timespec modified{};
  bool operator==(const FileStamp& other) const;
};

// nullopt when the file cannot be stat'ed (missing, say).
std::optional<FileStamp> StampOf(const std::filesystem::path& file);

// How the last read went, for the operator's log and figures.
struct ReadOutcome {
  std::chrono::system_clock::time_point time{};  // the epoch before the first read
  bool good = false;
  std::string error;  // why it failed; empty when good
};

template <typename Value>
class ReloadingFile {
 public:
  // Fills *value from file, or fails with the reason in *error.
  using Reader =
      std::function<bool(const std::filesystem::path& file, Value* value, std::string* error)>;

  struct Snapshot {
    std::shared_ptr<const Value> value;  // the last good read's; null before one
    bool stale = true;                   // the last read failed: value is an older file's
  };

  ReloadingFile(std::filesystem::path file, Reader read)
      : file_(std::move(file)), read_(std::move(read)) {}

  // Reads the file now, whatever its stamp.
  bool Reload(std::string* error) {
    std::lock_guard lock(mutex_);
    return ReadLocked(StampOf(file_), error);
  }

  // The value, read again first when the file changed since the last good
  // read or that read failed.
  Snapshot Current() {
    const auto stamp = StampOf(file_);
    std::lock_guard lock(mutex_);
    if (!last_.good || stamp != readFrom_) {
      std::string ignored;  // kept in last_ for whoever asks
      ReadLocked(stamp, &ignored);
    }
    return {value_, !last_.good};
  }

  // The value as it stands, without looking at the file.
  Snapshot Held() const {
    std::lock_guard lock(mutex_);
    return {value_, !last_.good};
  }

  ReadOutcome LastRead() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  // The stamp is taken before the read: a change during the read shows as
  // another stamp next time, and the file is read once more.
  bool ReadLocked(const std::optional<FileStamp>& stamp, std::string* error) {
    auto value = std::make_shared<Value>();
    last_.time = std::chrono::system_clock::now();
    last_.good = read_(file_, value.get(), error);
    last_.error = last_.good ? std::string() : *error;
    if (last_.good) {
      value_ = std::move(value);
      readFrom_ = stamp;
    }
    return last_.good;
  }

  const std::filesystem::path file_;
  const Reader read_;
  mutable std::mutex mutex_;
  std::optional<FileStamp> readFrom_;
  std::shared_ptr<const Value> value_;
  ReadOutcome last_;
};

}  // namespace morvesk::publish
