// The file list document, the service's answer to kRequestFile:
// {"files_list": [{"name": ..., "crc": ...}, ...]}. Its one reader and its
// one writer, for every side that handles it: the program, the service and
// the publishers that write it into an area, and the load benchmark.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvesk::protocol {

struct ListedFile {
  // Relative to the file area; folders are separated by "/".
  std::string name;
  // The file's CRC text; nullopt for a "crc" that is not a string, which no
  // file matches.
  std::optional<std::string> crc;

  bool operator==(const ListedFile&) const = default;
};

// The entries of document in their order; other members are ignored.
// nullopt when it is not JSON, not an object with an array "files_list", or
// an entry is not an object with a string "name" and a "crc": the whole list
// is judged before anything in it is used.
std::optional<std::vector<ListedFile>> ReadFileList(std::string_view document);

// The document in the JSON text form (jsontext.h: one line of printable
// ASCII), a nullopt crc written as null; nullopt when a name or a crc is not
// valid UTF-8.
std::optional<std::string> WriteFileList(const std::vector<ListedFile>& files);

}  // namespace morvesk::protocol
