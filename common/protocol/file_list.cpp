#include "common/protocol/file_list.h"

#include <nlohmann/json.hpp>

#include "common/protocol/words.h"
#include "common/util/jsontext.h"

namespace morvesk::protocol {
namespace {

std::optional<std::string> StringMember(const nlohmann::json& item, std::string_view member) {
  const auto value = item.find(member);
  if (value == item.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// An entry needs a string "name" and some "crc"; a "crc" of another type (a
// number) is kept as no CRC text, so that its file fails its check.
std::optional<ListedFile> ReadEntry(const nlohmann::json& item) {
  if (!item.is_object() || !item.contains(kFileCrcMember)) return std::nullopt;
  std::optional<std::string> name = StringMember(item, kFileNameMember);
  if (!name) return std::nullopt;
  return ListedFile{std::move(*name), StringMember(item, kFileCrcMember)};
}

}  // namespace

std::optional<std::vector<ListedFile>> ReadFileList(std::string_view document) {
  const auto json = nlohmann::json::parse(document, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto list = json.find(kFilesListMember);
  if (list == json.end() || !list->is_array()) return std::nullopt;
  std::vector<ListedFile> files;
  for (const auto& item : *list) {
    std::optional<ListedFile> file = ReadEntry(item);
    if (!file) return std::nullopt;
    files.push_back(std::move(*file));
  }
  return files;
}

std::optional<std::string> WriteFileList(const std::vector<ListedFile>& files) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const ListedFile& file : files) {
    entries.push_back({{kFileNameMember, file.name},
                       {kFileCrcMember, file.crc ? nlohmann::ordered_json(*file.crc) : nullptr}});
  }
  return jsontext::WriteJsonText(nlohmann::ordered_json{{kFilesListMember, std::move(entries)}});
}

}  // namespace morvesk::protocol
