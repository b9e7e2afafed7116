#include "server/publish.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "protocol/words.h"
#include "server/filearea.h"
#include "server/replicate.h"
#include "server/sourcefiles.h"
#include "util/filetools.h"

namespace morvesk::server {
namespace fs = std::filesystem;
namespace {

constexpr char kIncomingPrefix[] = ".incoming-";
constexpr char kListTempPrefix[] = ".current-list-";

// Publishers of one area take turns; the lock goes with the process.
class AreaLock {
 public:
  explicit AreaLock(const fs::path& area)
      : fd_(::open((area / kPublishLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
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

// Copies the files into folder, read-only, and lists them in list order with
// their CRC text taken from the copies.
std::optional<nlohmann::ordered_json> CopyAndList(const std::vector<SourceFile>& files,
                                                  const fs::path& folder,
                                                  const std::string& generation,
                                                  std::string* error) {
  std::vector<std::string> names;
  for (const SourceFile& file : files) {
    const std::string failure = CopyReadOnly(file.path, folder / file.name);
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
    entries.push_back(
        {{protocol::kFileNameMember, generation + "/" + name}, {protocol::kFileCrcMember, *crc}});
  }
  return nlohmann::ordered_json{{protocol::kFilesListMember, std::move(entries)}};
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

// false with *error when path cannot be flushed to disk.
bool Flush(const fs::path& path, std::string* error) {
  const std::string why = SyncToDisk(path);
  if (!why.empty()) *error = "cannot flush " + path.string() + " to disk: " + why;
  return why.empty();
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
  } else if (Flush(next, error)) {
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
  return Flush(area, error);
}

PublishResult Fail(std::string error) { return PublishResult{"", std::move(error), ""}; }

// Renames the finished folder to its name, flushed to disk on both sides.
bool MoveIntoPlace(const fs::path& incoming, const fs::path& target, std::string* error) {
  if (!Flush(incoming, error)) return false;
  std::error_code failure;
  fs::rename(incoming, target, failure);
  if (failure) {
    *error = "cannot move " + incoming.string() + " into place: " + failure.message();
    return false;
  }
  return Flush(target.parent_path(), error);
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
  return PrintableList({done.begin() + back, done.end()}) + " switched to " + generation +
         " and could not be switched back: publish again once every mirror answers";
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

std::string CheckMirrors(const fs::path& area, const std::vector<std::string>& mirrors) {
  for (const std::string& mirror : mirrors) {
    if (std::string error = CheckMirror(mirror, area); !error.empty()) return error;
  }
  return "";
}

}  // namespace

// A generation made but never switched to (a mirror failed) stays until the
// grace period has passed since it was made, so its name is never made again.
PublishResult PublishGeneration(const fs::path& area, const fs::path& source_dir,
                                const PublishOptions& options) {
  if (std::string error = CheckMirrors(area, options.mirrors); !error.empty()) return Fail(error);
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
  if (std::string error = CheckMirrors(area, mirrors); !error.empty()) return error;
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
