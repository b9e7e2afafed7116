// The file area: the folder whose files the service lists and hands out.
//
// Nothing here fails with a reason: what cannot be read is not there
// (nullopt), and the service answers every such request alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvesk::publish {

// Names ordered as the list gives them: playlists (".m3u") first, executables
// (".exe") last, everything else (the archives) between; by byte order within
// each group. Extensions are compared ignoring letter case.
std::vector<std::string> ListOrder(std::vector<std::string> names);

// A name the area can serve: relative, without "..", backslashes or NUL
// characters. Only a syntactic test; the file system is not consulted.
bool IsServableName(std::string_view name);

// The text of a list file given in place of the area's own list. Its line
// breaks are dropped: JSON needs none outside strings, and the cipher has no
// entry for them. nullopt when the file cannot be read.
std::optional<std::string> ReadListFile(const std::filesystem::path& file);

class FileArea {
 public:
  explicit FileArea(std::filesystem::path root);

  // {"files_list": [{"name": ..., "crc": ...}, ...]} for every regular file
  // directly in the area, in ListOrder; nullopt when the area or one of its
  // files cannot be read.
  std::optional<std::string> ListDocument();

  // The regular file that name stands for, inside the area after every link
  // is followed; nullopt otherwise.
  std::optional<std::filesystem::path> Resolve(std::string_view name) const;

 private:
  struct CrcMemo {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    std::string crc;
  };

  std::optional<std::vector<std::string>> RegularFileNames() const;
  std::optional<std::string> CrcText(const std::string& name);

  const std::filesystem::path root_;
  std::mutex memoMutex_;
  std::map<std::string, CrcMemo> crcMemo_;  // a CRC is read again only when size or time change
};

}  // namespace morvesk::publish
