// file_to_json on a file of any bytes. It accepts exactly the UTF-8 JSON
// texts without a byte-order mark, sets the status to match, leaves an empty
// object after every failure, and what it reads survives json_to_file.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "common/text/text.h"
#include "common/util/filetools/json_file.h"
#include "fuzz/fuzz_support.h"

namespace {

using morvesk::fuzz::Require;
using Json = nlohmann::ordered_json;
namespace filetools = morvesk::filetools;

void WriteBytes(const std::string& fileName, std::string_view bytes) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Require(out.good(), "the input file can be written");
}

bool ExpectedToParse(std::string_view bytes) {
  return morvesk::text::IsValidUtf8(bytes) && !bytes.starts_with("\xEF\xBB\xBF") &&
         Json::accept(bytes);
}

void CheckRoundTrip(const Json& document) {
  const std::string copy = (morvesk::fuzz::ScratchDir() / "copy.json").string();
  if (!filetools::json_to_file(copy, document)) return;  // a value the text form cannot hold
  Require(filetools::json_status == "OK", "json_to_file success sets OK");
  Require(filetools::file_to_json(copy) && filetools::json_object == document,
          "a document written by json_to_file reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string input = (morvesk::fuzz::ScratchDir() / "input.json").string();
  WriteBytes(input, bytes);

  const bool read = filetools::file_to_json(input);
  Require(read == ExpectedToParse(bytes), "file_to_json accepts exactly UTF-8 JSON without BOM");
  if (!read) {
    Require(filetools::json_object == Json::object(), "json_object is {} after a failure");
    const std::string expected =
        morvesk::text::IsValidUtf8(bytes)
            ? "Ошибка создания объекта json!  функция file_to_json"
            : "Ошибка чтения json из файла " + input + " !  функция file_to_json";
    Require(filetools::json_status == expected, "the failure status names the failing step");
    return 0;
  }
  Require(filetools::json_status == "OK", "success sets OK");
  const Json document = filetools::json_object;
  Require(document == Json::parse(bytes), "json_object is the parsed document");
  CheckRoundTrip(document);
  return 0;
}
