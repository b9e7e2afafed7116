#include "publisher/publish/generations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "common/protocol/words.h"
#include "common/util/filetools.h"
#include "common/util/jsontext.h"

namespace morvesk::publish {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kGenerationPrefix = "g-";
constexpr std::size_t kSequenceDigits = 10;
constexpr std::string_view kTimeShape = "00000000T000000Z";  // '0' stands for a digit

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool MatchesShape(std::string_view text, std::string_view shape) {
  return text.size() == shape.size() &&
         std::equal(text.begin(), text.end(), shape.begin(),
                    [](char c, char s) { return s == '0' ? IsDigit(c) : c == s; });
}

std::optional<nlohmann::ordered_json> ReadListObject(const fs::path& area) {
  nlohmann::ordered_json document;
  filetools::JsonFileFailure failure{};
  if (!filetools::ReadJsonFile((area / kCurrentListName).string(), &document, &failure)) {
    return std::nullopt;
  }
  if (!document.is_object() || !document.contains(protocol::kFilesListMember) ||
      !document[protocol::kFilesListMember].is_array()) {
    return std::nullopt;
  }
  return document;
}

}  // namespace

bool IsGenerationName(std::string_view name) {
  if (!name.starts_with(kGenerationPrefix)) return false;
  name.remove_prefix(kGenerationPrefix.size());
  const std::string sequenceShape = std::string(kSequenceDigits, '0') + "-";
  return name.size() == sequenceShape.size() + kTimeShape.size() &&
         MatchesShape(name.substr(0, sequenceShape.size()), sequenceShape) &&
         MatchesShape(name.substr(sequenceShape.size()), kTimeShape);
}

bool IsPublishedArea(const fs::path& area) {
  std::error_code error;
  if (fs::exists(area / kCurrentListName, error) || fs::exists(area / kPublishLockName, error)) {
    return true;
  }
  for (fs::directory_iterator entry(area, error), end; !error && entry != end;
       entry.increment(error)) {
    if (IsGenerationName(entry->path().filename().string())) return true;
  }
  return false;
}

std::optional<std::string> ReadCurrentList(const fs::path& area) {
  const auto document = ReadListObject(area);
  if (!document) return std::nullopt;
  return jsontext::WriteJsonText(*document);
}

std::optional<std::string> CurrentGeneration(const fs::path& area) {
  const auto document = ReadListObject(area);
  if (!document || (*document)[protocol::kFilesListMember].empty()) return std::nullopt;
  const auto& first = (*document)[protocol::kFilesListMember][0];
  if (!first.is_object() || !first.contains(protocol::kFileNameMember) ||
      !first[protocol::kFileNameMember].is_string()) {
    return std::nullopt;
  }
  const std::string name = first[protocol::kFileNameMember].get<std::string>();
  const std::string folder = name.substr(0, name.find('/'));
  if (!IsGenerationName(folder)) return std::nullopt;
  return folder;
}

bool CurrentList::FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

CurrentList::CurrentList(fs::path area) : area_(std::move(area)) {}

std::optional<std::string> CurrentList::Document() {
  // A switch renames a new file into place, so a new inode tells it apart.
  struct stat status {};
  if (::stat((area_ / kCurrentListName).c_str(), &status) != 0) return std::nullopt;
  const FileIdentity identity{status.st_dev, status.st_ino, status.st_mtim};
  std::lock_guard lock(mutex_);
  if (readFrom_ != identity || !document_) {
    document_ = ReadCurrentList(area_);
    readFrom_ = identity;
  }
  return document_;
}

}  // namespace morvesk::publish
