#include "tests/support/client_posts.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/cipher/crypt.h"
#include "common/util/jsontext.h"

namespace morvesk::test {
namespace {

std::string Escape(std::string_view value) {
  std::string out;
  for (const char c : value) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
    out += escape;
  }
  return out;
}

}  // namespace

std::string ProtocolForm(std::string_view type, std::string_view param1) {
  return "type=" + Escape(type) + "&param1=" + Escape(param1) + "&param2=&param3=";
}

std::string ClientRecordText(std::string_view protectKey, std::string_view version,
                             std::string_view crc) {
  const nlohmann::ordered_json record = {
      {"client_id", "\u0416 7"},   {"client_mac_address", "f0-1a-2b-3c-4d-5e"},
      {"client_crc_file", crc},    {"client_name", "morvesk"},
      {"client_version", version}, {"protect_key", protectKey}};
  return jsontext::WriteJsonText(record).value_or("");
}

std::string QueryKeyForm(std::string_view protectKey, std::string_view version,
                         std::string_view crc) {
  const auto record = crypt::EncodeString(ClientRecordText(protectKey, version, crc), protectKey);
  return ProtocolForm("query_key", record.value_or(""));
}

}  // namespace morvesk::test
