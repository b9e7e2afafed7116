#include "publisher/publish/publish.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "common/protocol/file_list.h"
#include "common/util/failure.h"
#include "common/util/filetools.h"
#include "publisher/publish/filearea.h"
#include "publisher/publish/replicate.h"
#include "publisher/publish/sourcefiles.h"

namespace morvesk::publish {
namespace fs = std::filesystem;
using failure::Fail;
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
bool CopyAndList(const std::vector<SourceFile>& files, const fs::path& folder,
                 const std::string& generation, std::vector<protocol::ListedFile>* list,
                 std::string* error) {
  std::vector<std::string> names;
  for (const SourceFile& file : files) {
    std::string why;
    if (!CopyReadOnly(file.path, folder / file.name, &why)) {
      return Fail(error, "cannot copy " + Printable(file.path.string()) + ": " + why);
    }
    names.push_back(file.name);
  }
  for (const std::string& name : ListOrder(std::move(names))) {
    const auto crc = filetools::crc32((folder / name).string());
    if (!crc) return Fail(error, "cannot read the copy of " + name);
    list->push_back({generation + "/" + name, *crc});
  }
  return true;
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

bool Flush(const fs::path& path, std::string* error) {
  std::string why;
  return SyncToDisk(path, &why) ||
         Fail(error, "cannot flush " + path.string() + " to disk: " + why);
}

// Writes the list under its own name in a folder of its own beside the
// current one (rsync then gives it the same name on a mirror), on disk before
// anything points at it; *next is the file.
bool WriteNextList(const fs::path& area, const std::string& generation,
                   const std::vector<protocol::ListedFile>& list, fs::path* next,
                   std::string* error) {
  const fs::path folder = area / (kListTempPrefix + generation);
  *next = folder / kCurrentListName;
  const auto text = protocol::WriteFileList(list);
  std::error_code failure;
  std::string why;
  if (!text) {
    *error = "cannot write the list of " + generation + ": a name is not valid UTF-8";
  } else if (fs::create_directory(folder, failure); failure) {
    *error = "cannot create " + folder.string() + ": " + failure.message();
  } else if (!WriteNewFile(*next, *text, &why)) {
    *error = "cannot write the list of " + generation + " to " + next->string() + ": " + why;
  } else {
    return true;
  }
  RemoveQuietly(folder);
  return false;
}

// Renames the written list into place: the switch readers see all at once,
// kept across a crash by flushing the area's folder.
bool SwitchList(const fs::path& area, const fs::path& next, std::string* error) {
  std::error_code failure;
  fs::rename(next, area / kCurrentListName, failure);
  RemoveQuietly(next.parent_path());
  if (failure) return Fail(error, "cannot switch the list: " + failure.message());
  return Flush(area, error);
}

// Renames the finished folder to its name, flushed to disk on both sides.
bool MoveIntoPlace(const fs::path& incoming, const fs::path& target, std::string* error) {
  if (!Flush(incoming, error)) return false;
  std::error_code failure;
  fs::rename(incoming, target, failure);
  if (failure) {
    return Fail(error, "cannot move " + incoming.string() + " into place: " + failure.message());
  }
  return Flush(target.parent_path(), error);
}

// Makes the generation folder from files, on disk, and its list; on failure
// nothing of it is left in the area.
bool MakeGeneration(const fs::path& area, const std::vector<SourceFile>& files,
                    const std::string& generation, std::vector<protocol::ListedFile>* list,
                    std::string* error) {
  const fs::path incoming = area / (kIncomingPrefix + generation);
  std::error_code failure;
  fs::create_directory(incoming, failure);
  if (failure) return Fail(error, "cannot create " + incoming.string() + ": " + failure.message());
  if (CopyAndList(files, incoming, generation, list, error) &&
      MoveIntoPlace(incoming, area / generation, error)) {
    return true;
  }
  RemoveQuietly(incoming);
  return false;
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
  std::string ignored;
  if (IsPublishedArea(area) && SendList(area / kCurrentListName, done, &back, &ignored)) {
    return none;
  }
  return PrintableList({done.begin() + back, done.end()}) + " switched to " + generation +
         " and could not be switched back: publish again once every mirror answers";
}

// Copies the generation to every mirror, then switches each; an error names
// the mirror and what every machine serves now.
bool SwitchMirrors(const fs::path& area, const fs::path& next,
                   const std::vector<std::string>& mirrors, const std::string& generation,
                   std::string* error) {
  if (!SendGenerations(area, mirrors, error)) {
    return Fail(error, *error + "; " + SwitchBack(area, mirrors, 0, generation));
  }
  std::size_t switched = 0;
  if (!SendList(next, mirrors, &switched, error)) {
    return Fail(error, *error + "; " + SwitchBack(area, mirrors, switched, generation));
  }
  return true;
}

bool CheckMirrors(const fs::path& area, const std::vector<std::string>& mirrors,
                  std::string* error) {
  return std::all_of(mirrors.begin(), mirrors.end(),
                     [&](const std::string& mirror) { return CheckMirror(mirror, area, error); });
}

}  // namespace

// A generation made but never switched to (a mirror failed) stays until the
// grace period has passed since it was made, so its name is never made again.
bool PublishGeneration(const fs::path& area, const fs::path& source_dir,
                       const PublishOptions& options, Publication* publication,
                       std::string* error) {
  if (!CheckMirrors(area, options.mirrors, error)) return false;
  std::error_code failure;
  fs::create_directories(area, failure);
  if (failure) {
    return Fail(error, "cannot create the area " + area.string() + ": " + failure.message());
  }
  const AreaLock lock(area);
  if (!lock.Held()) return Fail(error, "cannot lock the area " + area.string());

  std::vector<SourceFile> files;
  if (!SourceFiles(source_dir, options.exclude, &files, error)) return false;
  const std::string generation = NextGenerationName(GenerationsOldestFirst(area));
  std::vector<protocol::ListedFile> list;
  if (!MakeGeneration(area, files, generation, &list, error)) return false;
  fs::path next;
  if (!WriteNextList(area, generation, list, &next, error)) {
    RemoveQuietly(area / generation);
    return false;
  }
  if (!options.mirrors.empty() && !SwitchMirrors(area, next, options.mirrors, generation, error)) {
    RemoveQuietly(next.parent_path());
    return Fail(error, "not published: " + *error);
  }

  const auto previous = CurrentGeneration(area);
  if (previous) fs::last_write_time(area / *previous, fs::file_time_type::clock::now(), failure);
  if (!SwitchList(area, next, error)) return false;
  RemoveRetired(area, generation, options.grace);
  publication->generation = generation;
  PruneGenerations(area, options.mirrors, &publication->warning);
  return true;
}

bool ReplicateArea(const fs::path& area, const std::vector<std::string>& mirrors,
                   std::string* error) {
  if (!CheckMirrors(area, mirrors, error)) return false;
  if (mirrors.empty()) return Fail(error, "no mirror given");
  const AreaLock lock(area);
  if (!lock.Held()) return Fail(error, "cannot lock the area " + area.string());
  if (!CurrentGeneration(area)) {
    return Fail(error, "the area " + area.string() + " has no current list");
  }
  std::size_t switched = 0;
  return SendGenerations(area, mirrors, error) &&
         SendList(area / kCurrentListName, mirrors, &switched, error) &&
         PruneGenerations(area, mirrors, error);
}

}  // namespace morvesk::publish
