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

#include "server/filearea.h"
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

struct SourceFile {
  fs::path path;
  std::string name;
};

std::optional<std::vector<SourceFile>> SourceFiles(const fs::path& source,
                                                   const std::vector<std::string>& exclude,
                                                   std::string* error) {
  std::vector<SourceFile> files;
  std::error_code failure;
  for (fs::directory_iterator entry(source, failure), end; !failure && entry != end;
       entry.increment(failure)) {
    std::error_code statusError;
    if (!entry->is_regular_file(statusError)) continue;
    std::string name = entry->path().filename().string();
    if (std::find(exclude.begin(), exclude.end(), name) != exclude.end()) continue;
    if (!IsServableName(name)) {
      *error = "cannot publish the file name " + name;
      return std::nullopt;
    }
    files.push_back({entry->path(), std::move(name)});
  }
  if (failure) {
    *error = "cannot read the folder " + source.string() + ": " + failure.message();
    return std::nullopt;
  }
  if (files.empty()) {
    *error = "no file to publish in " + source.string();
    return std::nullopt;
  }
  return files;
}

// Copies the files into folder, read-only, and lists them in list order with
// their CRC text taken from the copies.
std::optional<nlohmann::ordered_json> CopyAndList(const std::vector<SourceFile>& files,
                                                  const fs::path& folder,
                                                  const std::string& generation,
                                                  std::string* error) {
  std::vector<std::string> names;
  for (const SourceFile& file : files) {
    std::error_code failure;
    const fs::path copy = folder / file.name;
    fs::copy_file(file.path, copy, failure);
    if (!failure) {
      fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                      failure);
    }
    if (failure) {
      *error = "cannot copy " + file.path.string() + ": " + failure.message();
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

// Writes the list beside the current one and renames it into place: the
// switch readers see all at once.
bool SwitchList(const fs::path& area, const std::string& generation,
                const nlohmann::ordered_json& list, std::string* error) {
  const fs::path temp = area / (kListTempPrefix + generation);
  bool written = false;
  {
    const auto lock = LockJsonFiles();
    written = filetools::json_to_file(temp.string(), list);
    if (!written) *error = "cannot write the list of " + generation + ": " + filetools::json_status;
  }
  if (!written) return false;
  std::error_code failure;
  fs::rename(temp, area / kCurrentListName, failure);
  if (failure) {
    *error = "cannot switch to " + generation + ": " + failure.message();
    fs::remove(temp, failure);
    return false;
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

PublishResult Fail(std::string error) { return PublishResult{"", std::move(error)}; }

}  // namespace

PublishResult PublishGeneration(const fs::path& area, const fs::path& source_dir,
                                const PublishOptions& options) {
  std::error_code failure;
  fs::create_directories(area, failure);
  if (failure) return Fail("cannot create the area " + area.string() + ": " + failure.message());
  const AreaLock lock(area);
  if (!lock.Held()) return Fail("cannot lock the area " + area.string());

  std::string error;
  const auto files = SourceFiles(source_dir, options.exclude, &error);
  if (!files) return Fail(error);
  const std::string generation = NextGenerationName(GenerationsOldestFirst(area));
  const fs::path incoming = area / (kIncomingPrefix + generation);
  fs::create_directory(incoming, failure);
  if (failure) return Fail("cannot create " + incoming.string() + ": " + failure.message());
  const auto list = CopyAndList(*files, incoming, generation, &error);
  if (list) fs::rename(incoming, area / generation, failure);
  if (!list || failure) {
    RemoveQuietly(incoming);
    return Fail(list ? "cannot move " + incoming.string() + " into place: " + failure.message()
                     : error);
  }

  const auto previous = CurrentGeneration(area);
  if (previous) fs::last_write_time(area / *previous, fs::file_time_type::clock::now(), failure);
  if (!SwitchList(area, generation, *list, &error)) {
    RemoveQuietly(area / generation);
    return Fail(error);
  }
  RemoveRetired(area, generation, options.grace);
  return PublishResult{generation, ""};
}

}  // namespace morvesk::server
