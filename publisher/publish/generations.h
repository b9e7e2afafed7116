// A published area's layout (see publish.h): its generation folders, their
// names, which one is current and its list document. Safe to use from
// several threads.
//
// Nothing here fails with a reason: a list that cannot be read is no current
// list (nullopt), which publishing and serving treat alike.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/file_list.h"
#include "publisher/publish/reloading_file.h"

namespace morvesk::publish {

// The current generation's list document in a published area.
inline constexpr char kCurrentListName[] = "current-list.json";

// True for a generation folder name as PublishGeneration makes them:
// "g-", ten digits of sequence number, "-", a UTC time "YYYYMMDDTHHMMSSZ".
bool IsGenerationName(std::string_view name);

// The generation folders in area, oldest first.
std::vector<std::string> GenerationsOldestFirst(const std::filesystem::path& area);

// The name of a generation made now, one past the newest of existing (as
// GenerationsOldestFirst gives them).
std::string NextGenerationName(const std::vector<std::string>& existing);

// time as generation names carry it: "YYYYMMDDTHHMMSSZ", UTC.
std::string UtcStamp(std::chrono::system_clock::time_point time);

// The lock file publishers of one area take turns with.
inline constexpr char kPublishLockName[] = ".publish.lock";

// True when area holds a current list, a generation folder or the publishers'
// lock: an area published into, whose list may be missing or broken just now,
// never to be served as a plain folder.
bool IsPublishedArea(const std::filesystem::path& area);

// The files the area's current list names; nullopt when it cannot be read or
// is not a file list document.
std::optional<std::vector<protocol::ListedFile>> CurrentFiles(const std::filesystem::path& area);

// The current list document as the service hands it out (file_list.h);
// nullopt as for CurrentFiles.
std::optional<std::string> ReadCurrentList(const std::filesystem::path& area);

// The generation folder the current list names ("g-…"); nullopt when there
// is no readable list or it names no generation.
std::optional<std::string> CurrentGeneration(const std::filesystem::path& area);

// The generation folder ("g-…") a list's files are in; nullopt for a list
// that names none, such as a plain folder's.
std::optional<std::string> GenerationOfFiles(const std::vector<protocol::ListedFile>& files);

// The current list document, read again only when a publication has switched
// the area (the list file was replaced), not on every request.
class CurrentList {
 public:
  explicit CurrentList(std::filesystem::path area);

  // nullopt while the area has no readable current list.
  std::optional<std::string> Document();

 private:
  ReloadingFile<std::string> list_;
};

}  // namespace morvesk::publish
