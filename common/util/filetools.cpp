#include "common/util/filetools.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/platform/crc32.h"
#include "common/platform/file.h"
#include "common/text/text.h"
#include "common/util/consoletext.h"
#include "common/util/jsontext.h"
#include "common/util/readfile.h"

namespace morvesk::filetools {

using namespace std::string_view_literals;

std::string json_status;
nlohmann::ordered_json json_object = nlohmann::ordered_json::object();

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCrcPieceSize = 65536;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// ---- Folder removal

// Entries of folder, split into real subfolders and everything else (files,
// and links, which are removed as links and never entered).
struct FolderEntries {
  std::vector<fs::path> subfolders;
  std::vector<fs::path> others;
};

FolderEntries ListFolder(const fs::path& folder) {
  FolderEntries entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& entry = it->path();
    std::error_code statusError;
    const bool isSubfolder = !platform::IsLink(entry) && it->is_directory(statusError);
    (isSubfolder ? entries.subfolders : entries.others).push_back(entry);
  }
  return entries;
}

// Bottom-up: the subfolders are emptied before this folder's files go and
// its then empty subfolders are removed. Failures show in the caller's final
// check that the folder is gone.
void EmptyFolder(const fs::path& folder) {
  const FolderEntries entries = ListFolder(folder);
  for (const fs::path& subfolder : entries.subfolders) EmptyFolder(subfolder);
  for (const fs::path& other : entries.others) platform::RemoveFileOrLink(text::FromFsPath(other));
  std::error_code error;
  for (const fs::path& subfolder : entries.subfolders) fs::remove(subfolder, error);
}

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// ---- Path rules

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Bytes of the first UTF-8 character: its lead byte and continuation bytes.
std::size_t FirstCharSize(std::string_view path) {
  std::size_t size = 1;
  while (size < path.size() && size < 4 &&
         (static_cast<unsigned char>(path[size]) & 0xC0) == 0x80) {
    ++size;
  }
  return size;
}

std::size_t SkipNonSeparators(std::string_view path, std::size_t from) {
  while (from < path.size() && !IsSeparator(path[from])) ++from;
  return from;
}

// "\\server\share": two separators, a server name, one separator, a share
// name up to the next separator or the end. 0 when path has no such prefix.
std::size_t UncPrefixSize(std::string_view path) {
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return 0;
  const std::size_t serverEnd = SkipNonSeparators(path, 2);
  if (serverEnd == 2 || serverEnd == path.size()) return 0;
  const std::size_t shareEnd = SkipNonSeparators(path, serverEnd + 1);
  return shareEnd == serverEnd + 1 ? 0 : shareEnd;
}

std::size_t DrivePrefixSize(std::string_view path) {
  if (path.empty()) return 0;
  const std::size_t letterSize = FirstCharSize(path);
  if (letterSize < path.size() && path[letterSize] == ':') return letterSize + 1;
  return UncPrefixSize(path);
}

struct PathParts {
  std::string_view prefix;     // drive or UNC prefix
  std::string_view leading;    // everything between prefix and final component
  std::string_view component;  // final component
};

PathParts SplitPath(std::string_view path) {
  const std::size_t prefixSize = DrivePrefixSize(path);
  const std::string_view rest = path.substr(prefixSize);
  std::size_t componentStart = rest.size();
  while (componentStart > 0 && !IsSeparator(rest[componentStart - 1])) --componentStart;
  return {path.substr(0, prefixSize), rest.substr(0, componentStart), rest.substr(componentStart)};
}

// Where the extension of a final component starts: its last dot, provided
// something other than dots stands before it.
std::size_t ExtensionStart(std::string_view component) {
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos) return component.size();
  const std::size_t nonDot = component.find_first_not_of('.');
  return nonDot < dot ? dot : component.size();
}

// ---- Plain file names

// Windows reads the superscripts as digits after COM and LPT.
bool IsDeviceDigit(char32_t c) {
  return (c >= U'0' && c <= U'9') || c == U'\u00B9' || c == U'\u00B2' || c == U'\u00B3';
}

char32_t AsciiUpper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

// ---- JSON files

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool WriteWholeFile(const std::string& fileName, std::string_view content) {
  std::FILE* file = platform::CreateNewFile(fileName);
  if (file == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

// A leading byte-order mark is not skipped: the text is not JSON then.
std::optional<nlohmann::ordered_json> ParseJson(std::string_view content) {
  if (content.starts_with(kUtf8Bom)) return std::nullopt;
  try {
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(content, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  } catch (const nlohmann::ordered_json::exception&) {
    return std::nullopt;
  }
}

bool FailJsonFile(JsonFileFailure* failure, JsonFileFailure what) {
  *failure = what;
  return false;
}

// The status text of json_to_file and file_to_json (function) for a failure.
std::string JsonStatus(JsonFileFailure failure, const std::string& fileName,
                       const std::string& function) {
  switch (failure) {
    case JsonFileFailure::kNoText:
      return "Ошибка создания строки json!  функция " + function;
    case JsonFileFailure::kCannotWrite:
      return "Ошибка записи json в файл " + fileName + " !  функция " + function;
    case JsonFileFailure::kMissing:
      return "Ошибка чтения файла " + fileName + "  Отсутствует файл!  функция " + function;
    case JsonFileFailure::kCannotRead:
      return "Ошибка чтения json из файла " + fileName + " !  функция " + function;
    case JsonFileFailure::kNotJson:
      break;
  }
  return "Ошибка создания объекта json!  функция " + function;
}

}  // namespace

std::string CrcText(std::uint32_t crc) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string digits;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const char digit = kHexDigits[(crc >> shift) & 0xF];
    if (!digits.empty() || digit != '0') digits += digit;
  }
  return digits;
}

std::optional<std::string> crc32(const std::string& fileName) {
  const FileHandle file(platform::OpenFile(fileName, "rb"));
  if (!file) return std::nullopt;
  // The pieces are read straight into our buffer, not through stdio's.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::vector<unsigned char> piece(kCrcPieceSize);
  std::uint32_t crc = 0;
  while (const std::size_t size = std::fread(piece.data(), 1, piece.size(), file.get())) {
    crc = platform::Crc32Update(crc, piece.data(), size);
  }
  if (std::ferror(file.get())) return std::nullopt;
  return CrcText(crc);
}

bool RemoveDir(const std::string& top, bool SkipRootDir) {
  if (top == "/" || top == "\\") return false;
  const fs::path root = text::ToFsPath(top);
  // What a link leads to is not ours to empty.
  if (platform::IsLink(root)) return platform::RemoveFileOrLink(top) && !platform::IsLink(root);
  if (!IsFolder(root)) return true;
  EmptyFolder(root);
  if (SkipRootDir) return true;
  std::error_code error;
  fs::remove(root, error);
  return !IsFolder(root);
}

std::string ExtractExt(std::string_view FileName) {
  const std::string_view component = SplitPath(FileName).component;
  return std::string(component.substr(ExtensionStart(component)));
}

std::string ExtractName(std::string_view FilePath) {
  const std::string_view component = SplitPath(FilePath).component;
  return std::string(component.substr(0, ExtensionStart(component)));
}

std::string ExtractFullName(std::string_view FilePath) {
  return std::string(SplitPath(FilePath).component);
}

std::string ExtractDir(std::string_view FilePath) {
  const PathParts parts = SplitPath(FilePath);
  std::string_view directory = parts.leading;
  while (!directory.empty() && IsSeparator(directory.back())) directory.remove_suffix(1);
  // A directory of separators only keeps them.
  if (directory.empty()) directory = parts.leading;
  return std::string(parts.prefix) + std::string(directory);
}

std::string ExtractPath(std::string_view FilePath) { return ExtractDir(FilePath) + '\\'; }

bool IsPlainFileName(std::string_view fileName) {
  if (!text::IsValidUtf8(fileName)) return false;
  const std::u32string name = text::ToCodePoints(fileName);
  if (name.empty() || name.back() == U'.' || name.back() == U' ') return false;
  if (std::any_of(name.begin(), name.end(), IsForbiddenNameCharacter)) return false;
  return text::Utf16Units(name) <= kMaxNameUtf16Units && !IsReservedDeviceName(name);
}

bool IsForbiddenNameCharacter(char32_t c) {
  return consoletext::IsControlCharacter(c) ||
         U"<>:\"/\\|?*"sv.find(c) != std::u32string_view::npos;
}

// "con.exe", "CON .tar.exe", "com¹.exe": the part before the first dot,
// blanks at its end ignored, names a device.
bool IsReservedDeviceName(std::u32string_view name) {
  std::u32string_view stem = name.substr(0, name.find(U'.'));
  while (!stem.empty() && stem.back() == U' ') stem.remove_suffix(1);
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::u32string prefix;
  for (const char32_t c : stem.substr(0, 3)) prefix += AsciiUpper(c);
  if (stem.size() == 3)
    return prefix == U"CON" || prefix == U"PRN" || prefix == U"AUX" || prefix == U"NUL";
  return (prefix == U"COM" || prefix == U"LPT") && IsDeviceDigit(stem[3]);
}

bool WriteJsonFile(const std::string& fileName, const nlohmann::ordered_json& value,
                   JsonFileFailure* failure) {
  const std::optional<std::string> jsonText = jsontext::WriteJsonText(value);
  if (!jsonText) return FailJsonFile(failure, JsonFileFailure::kNoText);
  if (!WriteWholeFile(fileName, *jsonText)) {
    return FailJsonFile(failure, JsonFileFailure::kCannotWrite);
  }
  return true;
}

bool ReadJsonFile(const std::string& fileName, nlohmann::ordered_json* document,
                  JsonFileFailure* failure) {
  std::error_code error;
  if (!fs::is_regular_file(text::ToFsPath(fileName), error)) {
    return FailJsonFile(failure, JsonFileFailure::kMissing);
  }
  std::string content;
  readfile::ReadFailure readFailure{};
  if (!readfile::ReadFileCapped(fileName, readfile::kNoCap, &content, &readFailure) ||
      !text::IsValidUtf8(content)) {
    return FailJsonFile(failure, JsonFileFailure::kCannotRead);
  }
  std::optional<nlohmann::ordered_json> parsed = ParseJson(content);
  if (!parsed) return FailJsonFile(failure, JsonFileFailure::kNotJson);
  *document = std::move(*parsed);
  return true;
}

bool json_to_file(const std::string& FileName, const nlohmann::ordered_json& value) {
  JsonFileFailure failure{};
  if (!WriteJsonFile(FileName, value, &failure)) {
    json_status = JsonStatus(failure, FileName, "json_to_file");
    return false;
  }
  json_status = "OK";
  return true;
}

bool file_to_json(const std::string& FileName) {
  JsonFileFailure failure{};
  nlohmann::ordered_json document;
  if (!ReadJsonFile(FileName, &document, &failure)) {
    json_object = nlohmann::ordered_json::object();
    json_status = JsonStatus(failure, FileName, "file_to_json");
    return false;
  }
  json_object = std::move(document);
  json_status = "OK";
  return true;
}

}  // namespace morvesk::filetools
