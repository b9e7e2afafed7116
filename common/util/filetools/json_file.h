// JSON documents in UTF-8 files: the program's json_to_file and file_to_json,
// which leave their outcome in shared variables, and the pair beneath them,
// which gives it to the caller.
//
// Part of the utility library's contract (namespace filetools), whether or
// not the program calls each function today. Failures: false, with a failure
// kind or a status text as below; nothing is thrown.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace morvesk::filetools {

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
