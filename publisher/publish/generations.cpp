#include "publisher/publish/generations.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "common/util/readfile.h"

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

}  // namespace

bool IsGenerationName(std::string_view name) {
  if (!name.starts_with(kGenerationPrefix)) return false;
  name.remove_prefix(kGenerationPrefix.size());
  const std::string sequenceShape = std::string(kSequenceDigits, '0') + "-";
  return name.size() == sequenceShape.size() + kTimeShape.size() &&
         MatchesShape(name.substr(0, sequenceShape.size()), sequenceShape) &&
         MatchesShape(name.substr(sequenceShape.size()), kTimeShape);
}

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

std::string NextGenerationName(const std::vector<std::string>& existing) {
  unsigned long long sequence = 0;
  if (!existing.empty()) {
    const std::string& last = existing.back();
    const char* digits = last.data() + kGenerationPrefix.size();
    std::from_chars(digits, digits + kSequenceDigits, sequence);
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010llu", sequence + 1);
  return std::string(kGenerationPrefix) + digits + "-" + UtcStamp(std::chrono::system_clock::now());
}

std::string UtcStamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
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

std::optional<std::vector<protocol::ListedFile>> CurrentFiles(const fs::path& area) {
  std::string text;
  readfile::ReadFailure failure{};
  if (!readfile::ReadFileCapped((area / kCurrentListName).string(), readfile::kNoCap, &text,
                                &failure)) {
    return std::nullopt;
  }
  return protocol::ReadFileList(text);
}

std::optional<std::string> ReadCurrentList(const fs::path& area) {
  const auto files = CurrentFiles(area);
  if (!files) return std::nullopt;
  return protocol::WriteFileList(*files);
}

std::optional<std::string> CurrentGeneration(const fs::path& area) {
  const auto files = CurrentFiles(area);
  return files ? GenerationOfFiles(*files) : std::nullopt;
}

std::optional<std::string> GenerationOfFiles(const std::vector<protocol::ListedFile>& files) {
  if (files.empty()) return std::nullopt;
  const std::string& name = files.front().name;
  const std::size_t slash = name.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string folder = name.substr(0, slash);
  if (!IsGenerationName(folder)) return std::nullopt;
  return folder;
}

CurrentList::CurrentList(fs::path area)
    : list_(area / kCurrentListName,
            [area](const fs::path& file, std::string* document, std::string* error) {
              auto read = ReadCurrentList(area);
              if (!read) {
                *error = file.string() + " is no readable file list";
                return false;
              }
              *document = std::move(*read);
              return true;
            }) {}

std::optional<std::string> CurrentList::Document() {
  // A list that cannot be read now is no list, even after a good one.
  const auto list = list_.Current();
  if (list.stale) return std::nullopt;
  return *list.value;
}

}  // namespace morvesk::publish
