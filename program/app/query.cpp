#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/cipher/crypt.h"
#include "common/platform/console.h"
#include "common/platform/process.h"
#include "common/protocol/words.h"
#include "common/text/text.h"
#include "common/util/consoletext.h"
#include "common/util/filetools/crc_text.h"
#include "common/util/jsontext.h"
#include "program/app/morvesk.h"
#include "program/exchange/deviceinfo.h"
#include "program/exchange/srvquery.h"
#include "settings.h"

namespace morvesk {

namespace {

constexpr double kExchangeSeconds = 30;

std::string ServiceScript() {
  std::string url(settings::MainHost);
  url += protocol::kScriptPath;
  return url;
}

std::string ValidUtf8(std::string_view bytes) { return text::ToUtf8(text::ToCodePoints(bytes)); }

// The CRC text of the running executable wherever it was started from; the
// empty text when it cannot be read.
std::string OwnCrcText() {
  const std::optional<std::string> self = platform::ExecutablePath();
  if (!self) return std::string();
  return filetools::crc32(*self).value_or(std::string());
}

std::string TextMember(const nlohmann::ordered_json& record, const char* name) {
  const auto member = record.find(name);
  if (member == record.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

// One exchange with the service script: the reply's value, or nullopt after
// its error text has been printed.
std::optional<std::string> Exchange(std::string_view type, std::string_view param1) {
  const nlohmann::ordered_json reply =
      srvquery::php_execute(ServiceScript(), "post", type, param1, "", "", kExchangeSeconds);
  const std::string error = TextMember(reply, "error");
  if (!error.empty()) {
    // The service's own words, but never its control characters.
    platform::WriteLine(consoletext::ShownServiceText(error));
    return std::nullopt;
  }
  return TextMember(reply, "response");
}

}  // namespace

std::string ClientRecordText(std::string_view clientId, std::string_view macAddress,
                             std::string_view crcText) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record[protocol::kClientIdMember] = ValidUtf8(clientId);
  record[protocol::kMacAddressMember] = ValidUtf8(macAddress);
  record[protocol::kCrcFileMember] = ValidUtf8(crcText);
  record[protocol::kClientNameMember] = std::string(protocol::kClientName);
  record[protocol::kClientVersionMember] = std::string(version);
  record[protocol::kProtectKeyMember] = std::string(settings::ProtectKey);
  // Only strings of valid UTF-8 are in the record, so writing cannot fail.
  return jsontext::WriteJsonText(record).value_or(std::string());
}

std::optional<std::string> query(std::string_view _type) {
  const std::string record = ClientRecordText(deviceinfo::GetBaseBoardSerialNumber(),
                                              deviceinfo::GetMacAddressNumber(), OwnCrcText());
  const std::optional<std::string> enciphered = crypt::EncodeString(record, settings::ProtectKey);
  // The record is printable ASCII, which the cipher always takes; should it
  // not, the run ends as for an empty reply.
  if (!enciphered) return std::string();
  const std::optional<std::string> queryKey = Exchange(protocol::kQueryKey, *enciphered);
  if (!queryKey) return std::nullopt;
  const std::optional<std::string> reply = Exchange(_type, *queryKey);
  if (!reply) return std::nullopt;
  return crypt::DecodeString(*reply, settings::ProtectKey);
}

}  // namespace morvesk
