#include "server/protocol.h"

#include <openssl/crypto.h>

#include <array>
#include <nlohmann/json.hpp>

#include "server/form.h"
#include "server/messages.h"

namespace morvesk::server {
namespace {

constexpr std::string_view kClientName = "morvesk";
constexpr std::array<std::string_view, 6> kRecordMembers = {"client_id",       "client_mac_address",
                                                            "client_crc_file", "client_name",
                                                            "client_version",  "protect_key"};
// "@@@" turns up in about one reply in a hundred; a hundred failures in a row
// mean a broken random source, not bad luck.
constexpr int kEncipherAttempts = 100;

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool SafeInEnvelope(std::string_view value) {
  return value.find("@@@") == std::string_view::npos &&
         value.find("<response>") == std::string_view::npos &&
         value.find("</response>") == std::string_view::npos;
}

Reply Refusal(std::string_view message, std::string outcome) {
  return Reply{std::string(message), std::move(outcome)};
}

// The build the record names when it is a valid client record.
std::optional<KnownBuild> ValidRecordBuild(std::string_view recordText,
                                           std::string_view protectKey) {
  const auto record = nlohmann::json::parse(recordText, nullptr, false);
  if (record.is_discarded() || !record.is_object() || record.size() != kRecordMembers.size()) {
    return std::nullopt;
  }
  for (const std::string_view member : kRecordMembers) {
    const auto found = record.find(member);
    if (found == record.end() || !found->is_string()) return std::nullopt;
  }
  if (!SameSecret(record["protect_key"].get_ref<const std::string&>(), protectKey) ||
      record["client_name"].get_ref<const std::string&>() != kClientName) {
    return std::nullopt;
  }
  return KnownBuild{record["client_version"], record["client_crc_file"]};
}

}  // namespace

std::string Envelope(std::string_view value) {
  return "<response>" + std::string(value) + "</response>\n";
}

bool IsValidClientRecord(std::string_view recordText, std::string_view protectKey) {
  return ValidRecordBuild(recordText, protectKey).has_value();
}

std::optional<std::string> EncipherForEnvelope(std::string_view plaintext,
                                               std::string_view protectKey,
                                               crypt::CipherRandom& random) {
  for (int attempt = 0; attempt < kEncipherAttempts; ++attempt) {
    auto enciphered = crypt::EncodeString(plaintext, protectKey, random);
    if (!enciphered) return std::nullopt;
    if (SafeInEnvelope(*enciphered)) return enciphered;
  }
  return std::nullopt;
}

Protocol::Protocol(std::string protectKey, const QueryKeys& keys, ListDocumentSource listDocument,
                   KnownBuilds* knownBuilds)
    : protectKey_(std::move(protectKey)),
      keys_(keys),
      listDocument_(std::move(listDocument)),
      knownBuilds_(knownBuilds) {}

Reply Protocol::Answer(std::string_view formBody) {
  const auto fields = ParseForm(formBody);
  if (!fields) return Refusal(messages::kMalformed, "malformed form");
  const auto type = SingleField(*fields, "type");
  const auto param1 = SingleField(*fields, "param1");
  if (!type || !param1 || !SingleField(*fields, "param2") || !SingleField(*fields, "param3")) {
    return Refusal(messages::kMalformed, "fields missing or repeated");
  }
  if (*type == "query_key") return IssueQueryKey(*param1);
  return AnswerKeyedRequest(*type, *param1);
}

Reply Protocol::IssueQueryKey(std::string_view encipheredRecord) {
  const auto build =
      ValidRecordBuild(crypt::DecodeString(encipheredRecord, protectKey_), protectKey_);
  if (!build) return Refusal(messages::kWrongClient, "query_key refused: client record");
  if (knownBuilds_ && !knownBuilds_->Knows(*build)) {
    return Refusal(std::string(messages::kUnknownBuild) + knownBuilds_->CurrentProgramUrl(),
                   "query_key refused: unknown build");
  }
  const auto key = keys_.Issue();
  if (!key) return Refusal(messages::kInternal, "query_key failed: no random key");
  return Reply{"OK=" + *key, "query_key issued"};
}

Reply Protocol::AnswerKeyedRequest(std::string_view type, std::string_view queryKey) {
  const bool listRequest = type == "request_file";
  if (!listRequest && type != "download_file")
    return Refusal(messages::kUnknownType, "unknown type");
  const std::string name(type);
  if (!keys_.Accept(queryKey))
    return Refusal(messages::kUnknownQueryKey, name + " refused: query key");
  std::optional<std::string> plaintext = std::string("download_OK");
  if (listRequest) plaintext = listDocument_();
  if (!plaintext) return Refusal(messages::kListUnavailable, name + " failed: no file list");
  const auto enciphered =
      EncipherForEnvelope(*plaintext, protectKey_, crypt::DefaultCipherRandom());
  if (!enciphered) return Refusal(messages::kInternal, name + " failed: not encipherable");
  return Reply{"OK=" + *enciphered, name + " answered"};
}

}  // namespace morvesk::server
