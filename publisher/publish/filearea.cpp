#include "publisher/publish/filearea.h"

#include <algorithm>
#include <tuple>

#include "common/protocol/file_list.h"
#include "common/text/ascii.h"
#include "common/util/filetools/crc_text.h"
#include "common/util/readfile.h"

namespace morvesk::publish {
namespace fs = std::filesystem;
namespace {

int ListGroup(const std::string& name) {
  const auto ext = text::AsciiLower(fs::path(name).extension().string());
  if (ext == ".m3u") return 0;
  if (ext == ".exe") return 2;
  return 1;
}

bool IsInside(const fs::path& resolved, const fs::path& root) {
  const fs::path relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

std::vector<std::string> ListOrder(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::forward_as_tuple(ListGroup(a), a) < std::forward_as_tuple(ListGroup(b), b);
  });
  return names;
}

bool IsServableName(std::string_view name) {
  return !name.empty() && name.front() != '/' && name.find("..") == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> ReadListFile(const fs::path& file) {
  std::string text;
  readfile::ReadFailure failure{};
  if (!readfile::ReadFileCapped(file.string(), readfile::kNoCap, &text, &failure)) {
    return std::nullopt;
  }
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

FileArea::FileArea(fs::path root) : root_(std::move(root)) {}

std::optional<std::string> FileArea::ListDocument() {
  const auto names = RegularFileNames();
  if (!names) return std::nullopt;
  std::vector<protocol::ListedFile> files;
  for (const std::string& name : ListOrder(*names)) {
    auto crc = CrcText(name);
    if (!crc) return std::nullopt;
    files.push_back({name, std::move(*crc)});
  }
  return protocol::WriteFileList(files);
}

std::optional<fs::path> FileArea::Resolve(std::string_view name) const {
  if (!IsServableName(name)) return std::nullopt;
  std::error_code error;
  const fs::path root = fs::canonical(root_, error);
  if (error) return std::nullopt;
  const fs::path resolved = fs::weakly_canonical(root / fs::path(name), error);
  if (error || !IsInside(resolved, root) || !fs::is_regular_file(resolved, error)) {
    return std::nullopt;
  }
  return resolved;
}

std::optional<std::vector<std::string>> FileArea::RegularFileNames() const {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator entry(root_, error), end; !error && entry != end;
       entry.increment(error)) {
    // Links are left out: what they point to may lie outside the area.
    std::error_code statusError;
    if (entry->symlink_status(statusError).type() == fs::file_type::regular) {
      names.push_back(entry->path().filename().string());
    }
  }
  if (error) return std::nullopt;
  return names;
}

std::optional<std::string> FileArea::CrcText(const std::string& name) {
  const fs::path file = root_ / name;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  std::lock_guard lock(memoMutex_);
  const auto memo = crcMemo_.find(name);
  if (memo != crcMemo_.end() && memo->second.size == size && memo->second.modified == modified) {
    return memo->second.crc;
  }
  auto crc = filetools::crc32(file.string());
  if (crc) crcMemo_[name] = CrcMemo{size, modified, *crc};
  return crc;
}

}  // namespace morvesk::publish
