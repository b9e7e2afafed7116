#include "server/publish.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "server/filearea.h"
#include "server/replicate.h"
#include "util/filetools.h"

namespace morvesk::server {
namespace fs = std::filesystem;
namespace {

constexpr char kLockName[] = ".publish.lock";
constexpr char kIncomingPrefix[] = ".incoming-";
constexpr char kListTempPrefix[] = ".current-list-";

// Publishers of one area take turns; the lock goes with the process.
class AreaLock {
 public:
  explicit AreaLock(const fs::path& area)
      : fd_(::open((area / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) Release();
  }
  ~AreaLock() { Release(); }
  AreaLock(const AreaLock&) = delete;
  AreaLock& operator=(const AreaLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

std::vector<std::string> GenerationsOldestFirst(const fs::path& area) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(area, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (IsGenerationName(name)) names.push_back(name);
  }
  // The sequence number leads and has a fixed width, so text order is age order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string UtcStamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string NextGenerationName(const std::vector<std::string>& existing) {
  unsigned long long sequence = 0;
  if (!existing.empty()) {
    const std::string& last = existing.back();
    std::from_chars(last.data() + 2, last.data() + 12, sequence);
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010llu", sequence + 1);
  return std::string("g-") + digits + "-" + UtcStamp(std::chrono::system_clock::now());
}

struct SourceFile {
  fs::path path;
  std::string name;
};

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

// A name as the operator's log may show it: control bytes as \xNN.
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

std::string JoinedPrintable(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + Printable(name);
  return text;
}

// The regular files directly in source; a link (to anything) or a special
// file is refused by name, since publishing it would publish what it points
// at or block on it.
std::optional<std::vector<SourceFile>> SourceFiles(const fs::path& source,
                                                   const std::vector<std::string>& exclude,
                                                   std::string* error) {
  std::vector<SourceFile> files;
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
    if (!IsServableName(name) || HasControlCharacter(name)) {
      *error = "cannot publish the file name " + Printable(name);
      return std::nullopt;
    }
    files.push_back({entry->path(), std::move(name)});
  }
  if (failure) {
    *error = "cannot read the folder " + source.string() + ": " + failure.message();
    return std::nullopt;
  }
  if (!refused.empty()) {
    std::sort(refused.begin(), refused.end());
    *error = "only regular files are published; links or special files in " + source.string() +
             ": " + JoinedPrintable(refused);
    return std::nullopt;
  }
  if (files.empty()) {
    *error = "no file to publish in " + source.string();
    return std::nullopt;
  }
  return files;
}

std::string ErrnoText() { return std::strerror(errno); }

// Flushes a file's or a folder's content (a folder's: its entries) to disk.
bool SyncToDisk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

std::string Pump(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return "";
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrnoText();
    for (ssize_t put = 0; put < got;) {
      const ssize_t written = ::write(out, buffer + put, static_cast<std::size_t>(got - put));
      if (written < 0 && errno != EINTR) return ErrnoText();
      if (written > 0) put += written;
    }
  }
}

std::string CopyInto(int in, const fs::path& to) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (out < 0) return ErrnoText();
  std::string error = Pump(in, out);
  if (error.empty() && (::fchmod(out, 0444) != 0 || ::fsync(out) != 0)) error = ErrnoText();
  if (::close(out) != 0 && error.empty()) error = ErrnoText();
  return error;
}

// Copies the regular file from (never a link: it may have been swapped for
// one since it was listed) into a new read-only file to, flushed to disk.
std::string CopyRegularFile(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return ErrnoText();
  struct stat status {};
  std::string error;
  if (::fstat(in, &status) != 0) {
    error = ErrnoText();
  } else {
    error = S_ISREG(status.st_mode) ? CopyInto(in, to) : "not a regular file";
  }
  ::close(in);
  return error;
}

// Copies the files into folder, read-only, and lists them in list order with
// their CRC text taken from the copies.
std::optional<nlohmann::ordered_json> CopyAndList(const std::vector<SourceFile>& files,
                                                  const fs::path& folder,
                                                  const std::string& generation,
                                                  std::string* error) {
  std::vector<std::string> names;
  for (const SourceFile& file : files) {
    const std::string failure = CopyRegularFile(file.path, folder / file.name);
    if (!failure.empty()) {
      *error = "cannot copy " + Printable(file.path.string()) + ": " + failure;
      return std::nullopt;
    }
    names.push_back(file.name);
  }
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const std::string& name : ListOrder(std::move(names))) {
    const auto crc = filetools::crc32((folder / name).string());
    if (!crc) {
      *error = "cannot read the copy of " + name;
      return std::nullopt;
    }
    entries.push_back({{"name", generation + "/" + name}, {"crc", *crc}});
  }
  return nlohmann::ordered_json{{"files_list", std::move(entries)}};
}

void RemoveQuietly(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(path, error))) {
    filetools::RemoveDir(path.string());
  } else {
    fs::remove(path, error);
  }
}

// A generation keeps the time it stopped being current as its folder's
// modification time (set at the switch; nothing else changes the folder).
void RemoveRetired(const fs::path& area, const std::string& current, std::chrono::seconds grace) {
  const auto now = fs::file_time_type::clock::now();
  std::error_code error;
  for (fs::directory_iterator entry(area, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // Leftovers of a publisher that died; we hold the lock, so none is in use.
    if (name.starts_with(kIncomingPrefix) || name.starts_with(kListTempPrefix)) {
      RemoveQuietly(entry->path());
      continue;
    }
    if (!IsGenerationName(name) || name == current) continue;
    std::error_code timeError;
    const auto retired = fs::last_write_time(entry->path(), timeError);
    if (!timeError && now - retired >= grace) RemoveQuietly(entry->path());
  }
}

// Writes the list under its own name in a folder of its own beside the
// current one (rsync then gives it the same name on a mirror), on disk before
// anything points at it; the file, or nullopt with *error.
std::optional<fs::path> WriteNextList(const fs::path& area, const std::string& generation,
                                      const nlohmann::ordered_json& list, std::string* error) {
  const fs::path folder = area / (kListTempPrefix + generation);
  const fs::path next = folder / kCurrentListName;
  std::error_code failure;
  const auto lock = LockJsonFiles();
  if (fs::create_directory(folder, failure); failure) {
    *error = "cannot create " + folder.string() + ": " + failure.message();
  } else if (!filetools::json_to_file(next.string(), list)) {
    *error = "cannot write the list of " + generation + ": " + filetools::json_status;
  } else if (!SyncToDisk(next)) {
    *error = "cannot flush the list of " + generation + " to disk: " + ErrnoText();
  } else {
    return next;
  }
  RemoveQuietly(folder);
  return std::nullopt;
}

// Renames the written list into place: the switch readers see all at once,
// kept across a crash by flushing the area's folder.
bool SwitchList(const fs::path& area, const fs::path& next, std::string* error) {
  std::error_code failure;
  fs::rename(next, area / kCurrentListName, failure);
  RemoveQuietly(next.parent_path());
  if (failure) {
    *error = "cannot switch the list: " + failure.message();
    return false;
  }
  if (!SyncToDisk(area))
    *error = "switched, but cannot flush " + area.string() + ": " + ErrnoText();
  return error->empty();
}

PublishResult Fail(std::string error) { return PublishResult{"", std::move(error), ""}; }

// Renames the finished folder to its name, flushed to disk on both sides.
bool MoveIntoPlace(const fs::path& incoming, const fs::path& target, std::string* error) {
  std::error_code failure;
  if (!SyncToDisk(incoming)) {
    *error = "cannot flush " + incoming.string() + ": " + ErrnoText();
  } else if (fs::rename(incoming, target, failure); failure) {
    *error = "cannot move " + incoming.string() + " into place: " + failure.message();
  } else if (!SyncToDisk(target.parent_path())) {
    *error = "cannot flush " + target.parent_path().string() + ": " + ErrnoText();
  }
  return error->empty();
}

// Makes the generation folder from files, on disk; its list, or nullopt with
// *error (nothing of it left in the area).
std::optional<nlohmann::ordered_json> MakeGeneration(const fs::path& area,
                                                     const std::vector<SourceFile>& files,
                                                     const std::string& generation,
                                                     std::string* error) {
  const fs::path incoming = area / (kIncomingPrefix + generation);
  std::error_code failure;
  fs::create_directory(incoming, failure);
  if (failure) {
    *error = "cannot create " + incoming.string() + ": " + failure.message();
    return std::nullopt;
  }
  const auto list = CopyAndList(files, incoming, generation, error);
  if (list && MoveIntoPlace(incoming, area / generation, error)) return list;
  RemoveQuietly(incoming);
  return std::nullopt;
}

std::string Joined(std::vector<std::string>::const_iterator first,
                   std::vector<std::string>::const_iterator last) {
  std::string text;
  for (; first != last; ++first) text += (text.empty() ? "" : ", ") + *first;
  return text;
}

// After a mirror failed to switch: the mirrors before it that did are given
// this area's list again, so that no machine serves what the others do not.
std::string SwitchBack(const fs::path& area, const std::vector<std::string>& mirrors,
                       std::size_t switched, const std::string& generation) {
  const auto serving = CurrentGeneration(area);
  const std::string none =
      "no machine switched to " + generation + (serving ? ", " + *serving + " keeps serving" : "");
  if (switched == 0) return none;
  const std::vector<std::string> done(mirrors.begin(), mirrors.begin() + switched);
  std::size_t back = 0;
  if (IsPublishedArea(area) && SendList(area / kCurrentListName, done, &back).empty()) return none;
  return Joined(done.begin() + back, done.end()) + " switched to " + generation +
         " and could not be switched back: run replicate once they answer";
}

// Copies the generation to every mirror, then switches each; an error names
// the mirror and what every machine serves now.
std::string SwitchMirrors(const fs::path& area, const fs::path& next,
                          const std::vector<std::string>& mirrors, const std::string& generation) {
  std::string error = SendGenerations(area, mirrors);
  if (!error.empty()) return error + "; " + SwitchBack(area, mirrors, 0, generation);
  std::size_t switched = 0;
  error = SendList(next, mirrors, &switched);
  if (!error.empty()) return error + "; " + SwitchBack(area, mirrors, switched, generation);
  return "";
}

std::string CheckMirrors(const std::vector<std::string>& mirrors) {
  for (const std::string& mirror : mirrors) {
    if (std::string error = CheckMirror(mirror); !error.empty()) return error;
  }
  return "";
}

}  // namespace

// A generation made but never switched to (a mirror failed) stays until the
// grace period has passed since it was made, so its name is never made again.
PublishResult PublishGeneration(const fs::path& area, const fs::path& source_dir,
                                const PublishOptions& options) {
  if (std::string error = CheckMirrors(options.mirrors); !error.empty()) return Fail(error);
  std::error_code failure;
  fs::create_directories(area, failure);
  if (failure) return Fail("cannot create the area " + area.string() + ": " + failure.message());
  const AreaLock lock(area);
  if (!lock.Held()) return Fail("cannot lock the area " + area.string());

  std::string error;
  const auto files = SourceFiles(source_dir, options.exclude, &error);
  if (!files) return Fail(error);
  const std::string generation = NextGenerationName(GenerationsOldestFirst(area));
  const auto list = MakeGeneration(area, *files, generation, &error);
  if (!list) return Fail(error);
  const auto next = WriteNextList(area, generation, *list, &error);
  if (!next) {
    RemoveQuietly(area / generation);
    return Fail(error);
  }
  if (!options.mirrors.empty()) error = SwitchMirrors(area, *next, options.mirrors, generation);
  if (!error.empty()) {
    RemoveQuietly(next->parent_path());
    return Fail("not published: " + error);
  }

  const auto previous = CurrentGeneration(area);
  if (previous) fs::last_write_time(area / *previous, fs::file_time_type::clock::now(), failure);
  if (!SwitchList(area, *next, &error)) return Fail(error);
  RemoveRetired(area, generation, options.grace);
  return PublishResult{generation, "", PruneGenerations(area, options.mirrors)};
}

std::string ReplicateArea(const fs::path& area, const std::vector<std::string>& mirrors) {
  if (std::string error = CheckMirrors(mirrors); !error.empty()) return error;
  if (mirrors.empty()) return "no mirror given";
  const AreaLock lock(area);
  if (!lock.Held()) return "cannot lock the area " + area.string();
  if (!CurrentGeneration(area)) return "the area " + area.string() + " has no current list";
  std::string error = SendGenerations(area, mirrors);
  std::size_t switched = 0;
  if (error.empty()) error = SendList(area / kCurrentListName, mirrors, &switched);
  if (error.empty()) error = PruneGenerations(area, mirrors);
  return error;
}

}  // namespace morvesk::server
