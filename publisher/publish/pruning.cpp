#include "publisher/publish/pruning.h"

#include "common/util/filetools/remove_dir.h"
#include "publisher/publish/generations.h"

namespace morvesk::publish {
namespace fs = std::filesystem;
namespace {

bool IsLeftOver(const std::string& name) {
  return name.starts_with(kIncomingPrefix) || name.starts_with(kListTempPrefix);
}

// A generation folder's time is the time it stopped being current (nothing
// but MarkRetired changes it once it is made); one never switched to keeps
// the time it was made.
bool RetiredBefore(const fs::path& folder, fs::file_time_type limit) {
  std::error_code error;
  const auto retired = fs::last_write_time(folder, error);
  return !error && retired <= limit;
}

}  // namespace

void MarkRetired(const fs::path& area, const std::string& generation) {
  std::error_code error;
  fs::last_write_time(area / generation, fs::file_time_type::clock::now(), error);
}

// Names sort by sequence number, so a name after the current one was made
// after it: a publication that failed or died before its switch.
void RemoveStale(const fs::path& area, const std::optional<std::string>& current,
                 std::chrono::seconds grace) {
  const auto limit = fs::file_time_type::clock::now() - grace;
  std::error_code error;
  for (fs::directory_iterator entry(area, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    const bool generation = IsGenerationName(name) && name != current;
    if (IsLeftOver(name) || (generation && current && name > *current) ||
        (generation && RetiredBefore(entry->path(), limit))) {
      RemoveQuietly(entry->path());
    }
  }
}

void RemoveQuietly(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(path, error))) {
    filetools::RemoveDir(path.string());
  } else {
    fs::remove(path, error);
  }
}

}  // namespace morvesk::publish
