#include "common/util/filetools/json_file.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/platform/file.h"
#include "common/text/text.h"
#include "common/util/jsontext.h"
#include "common/util/readfile.h"

namespace morvesk::filetools {

std::string json_status;
nlohmann::ordered_json json_object = nlohmann::ordered_json::object();

namespace {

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

// Records what went wrong and gives false, for `return StopWith(failure, ...);`.
bool StopWith(JsonFileFailure* failure, JsonFileFailure what) {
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

bool WriteJsonFile(const std::string& fileName, const nlohmann::ordered_json& value,
                   JsonFileFailure* failure) {
  const std::optional<std::string> jsonText = jsontext::WriteJsonText(value);
  if (!jsonText) return StopWith(failure, JsonFileFailure::kNoText);
  if (!WriteWholeFile(fileName, *jsonText)) return StopWith(failure, JsonFileFailure::kCannotWrite);
  return true;
}

bool ReadJsonFile(const std::string& fileName, nlohmann::ordered_json* document,
                  JsonFileFailure* failure) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(text::ToFsPath(fileName), error)) {
    return StopWith(failure, JsonFileFailure::kMissing);
  }
  std::string content;
  readfile::ReadFailure readFailure{};
  if (!readfile::ReadFileCapped(fileName, readfile::kNoCap, &content, &readFailure) ||
      !text::IsValidUtf8(content)) {
    return StopWith(failure, JsonFileFailure::kCannotRead);
  }
  std::optional<nlohmann::ordered_json> parsed = ParseJson(content);
  if (!parsed) return StopWith(failure, JsonFileFailure::kNotJson);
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
