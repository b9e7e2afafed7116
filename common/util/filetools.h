// File utilities: the CRC text of a file, folder-tree removal, file-name
// splitting by Windows path rules, and JSON documents in UTF-8 files.
//
// These functions, their names and their results are the utility library's
// contract and stay whether or not the program calls each of them today.
// Failures are the results the contract gives: false, the empty text, a
// status text; std::optional where "no value" must differ from an empty one.
// Nothing is thrown out of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace morvesk::filetools {

// CRC-32 of the whole file as uppercase hex without leading zeros (the empty
// text for CRC 0). nullopt when the file cannot be opened or read, so an
// unreadable file never matches an empty CRC text.
std::optional<std::string> crc32(const std::string& fileName);

// The same text for a CRC-32 already computed.
std::string CrcText(std::uint32_t crc);

// Empties and removes the folder top (keeps the emptied folder when
// SkipRootDir). True when top was no folder to begin with or is gone (or
// emptied); false for "/" and "\" and when top is still a folder. A top
// that is a link (to a folder, to a file, dangling) is removed as a link and
// never entered; true once it is gone.
bool RemoveDir(const std::string& top, bool SkipRootDir = false);

// Name operations on the text alone; "\" and "/" both separate, a drive
// ("C:") or UNC prefix ("\\server\share") is set aside first.
std::string ExtractExt(std::string_view FileName);       // ".m3u", or empty
std::string ExtractName(std::string_view FilePath);      // final component without extension
std::string ExtractFullName(std::string_view FilePath);  // final component
std::string ExtractDir(std::string_view FilePath);       // directory part
std::string ExtractPath(std::string_view FilePath);      // directory part and one "\"

// True when fileName (UTF-8) is a name Windows stores exactly as given, as a
// plain file of the folder it is written into: no control character, none of
// < > : " / \ | ? *, no "." or " " at the end, no device name (CON, PRN, AUX,
// NUL, COM0-9, LPT0-9, COM and LPT with a superscript 1-3; any extension,
// blanks before the dot included), at most 255 UTF-16 units.
bool IsPlainFileName(std::string_view fileName);
// The parts of that test, for code that makes names plain instead of refusing them.
inline constexpr std::size_t kMaxNameUtf16Units = 255;
bool IsForbiddenNameCharacter(char32_t c);  // a control character or one of < > : " / \ | ? *
bool IsReservedDeviceName(std::u32string_view name);

// JSON documents in files, without shared state: safe from any thread.
enum class JsonFileFailure {
  kNoText,       // the value has no JSON text (jsontext.h): nothing written
  kCannotWrite,  // the file cannot be made or written
  kMissing,      // no regular file by that name
  kCannotRead,   // unreadable, or not UTF-8
  kNotJson,      // UTF-8 but no JSON document (a byte-order mark included)
};
// value in the program's JSON text form (jsontext.h) as a new file fileName
// (see platform::CreateNewFile); false with *failure otherwise.
bool WriteJsonFile(const std::string& fileName, const nlohmann::ordered_json& value,
                   JsonFileFailure* failure);
// The document in the UTF-8 file fileName; false with *failure otherwise.
bool ReadJsonFile(const std::string& fileName, nlohmann::ordered_json* document,
                  JsonFileFailure* failure);

// The program's form of the two above, with their outcome in shared
// variables, for one thread at a time.
// Status of the last json_to_file/file_to_json: "OK" or the failure message.
extern std::string json_status;
// The document read by the last successful file_to_json; otherwise {}.
extern nlohmann::ordered_json json_object;

bool json_to_file(const std::string& FileName, const nlohmann::ordered_json& value);
bool file_to_json(const std::string& FileName);

}  // namespace morvesk::filetools
