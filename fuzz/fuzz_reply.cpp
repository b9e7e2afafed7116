// The reply envelope of both exchange operations on any body. The records
// keep their members and order, an error never comes with a meaningful
// response, and every error is one of the fixed messages or the service's
// own text taken from the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/text.h"
#include "fuzz/fuzz_support.h"
#include "program/exchange/srvquery.h"

namespace {

using morvesk::fuzz::Require;
using Json = nlohmann::ordered_json;
namespace srvquery = morvesk::srvquery;

constexpr std::string_view kNoEnvelope = "Ошибка! Сервер не вернул данные!";
constexpr std::string_view kEmptyEnvelope = "Ошибка! Отсутствуют данные!";
constexpr std::string_view kBadDocument = "Ошибка! Не удалось создать объект json!";

std::vector<std::string> MemberNames(const Json& record) {
  std::vector<std::string> names;
  for (const auto& member : record.items()) names.push_back(member.key());
  return names;
}

bool Contains(std::string_view body, std::string_view part) {
  return body.find(part) != std::string_view::npos;
}

void CheckPlainReply(std::string_view body, bool utf8) {
  const Json record = srvquery::ReadReply(body);
  Require(MemberNames(record) == std::vector<std::string>{"error", "response"},
          "ReadReply: members error, response in this order");
  Require(record["error"].is_string() && record["response"].is_string(),
          "ReadReply: both members are texts");
  const std::string error = record["error"].get<std::string>();
  const std::string response = record["response"].get<std::string>();
  Require(error.empty() || response.empty(), "ReadReply: an error comes with an empty response");
  if (!Contains(body, "</response>")) {
    Require(error == kNoEnvelope, "ReadReply: a body without </response> has no envelope");
  }
  if (!utf8) return;
  if (error.empty()) {
    Require(response == "OK" || (Contains(body, "OK=") && Contains(body, response)),
            "ReadReply: a value is OK or taken from after OK= in the body");
  } else if (error != kNoEnvelope && error != kEmptyEnvelope) {
    Require(Contains(body, error) && !Contains(error, "OK=") && error != "OK",
            "ReadReply: a service error is the envelope text, without OK=");
  }
}

void CheckJsonReply(std::string_view body, bool utf8) {
  const Json record = srvquery::ReadJsonReply(body);
  Require(MemberNames(record) == std::vector<std::string>{"response", "error", "void"},
          "ReadJsonReply: members response, error, void in this order");
  Require(record["error"].is_string() && record["void"].is_boolean(),
          "ReadJsonReply: error is a text, void true or false");
  const std::string error = record["error"].get<std::string>();
  const bool isVoid = record["void"].get<bool>();
  const bool emptyArray = record["response"] == Json::array();
  Require(!isVoid || (error.empty() && emptyArray), "ReadJsonReply: void comes alone");
  Require(error.empty() || (!isVoid && emptyArray), "ReadJsonReply: an error comes alone");
  if (!Contains(body, "</response>")) {
    Require(error == kNoEnvelope, "ReadJsonReply: a body without </response> has no envelope");
  }
  if (isVoid) Require(Contains(body, "void"), "ReadJsonReply: void only when the body says so");
  if (!utf8) return;
  if (error.empty() && !isVoid && !emptyArray) {
    Require(Contains(body, "<js_data>") && Contains(body, "</js_data>"),
            "ReadJsonReply: a document comes from between the js_data tags");
  }
  // An empty envelope may be reported with the message php_execute uses.
  if (!error.empty() && error != kNoEnvelope && error != kEmptyEnvelope && error != kBadDocument) {
    Require(Contains(body, error), "ReadJsonReply: a service error is the envelope text");
  }
  try {
    (void)record.dump();
  } catch (const Json::exception&) {
    Require(false, "ReadJsonReply: the record of a UTF-8 body can be written as JSON");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool utf8 = morvesk::text::IsValidUtf8(body);
  CheckPlainReply(body, utf8);
  CheckJsonReply(body, utf8);
  return 0;
}
