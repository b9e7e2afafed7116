#include "publisher/service/protocol.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "common/protocol/words.h"
#include "publisher/service/form.h"
#include "publisher/service/messages.h"

namespace morvesk::service {
namespace {

// "@@@" turns up in about one reply in a hundred; a hundred failures in a row
// mean a broken random source, not bad luck.
constexpr int kEncipherAttempts = 100;

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool SafeInEnvelope(std::string_view value) {
  return value.find(protocol::kValueEnd) == std::string_view::npos &&
         value.find(protocol::kEnvelopeBegin) == std::string_view::npos &&
         value.find(protocol::kEnvelopeEnd) == std::string_view::npos;
}

Reply Answered(RequestType type, Outcome outcome, std::string_view value, std::string detail) {
  return Reply{type, outcome, std::string(value), std::move(detail)};
}

// The type a form names; kOther for any other text.
RequestType TypeNamed(std::string_view type) {
  if (type == protocol::kQueryKey) return RequestType::kQueryKey;
  if (type == protocol::kRequestFile) return RequestType::kRequestFile;
  if (type == protocol::kDownloadFile) return RequestType::kDownloadFile;
  return RequestType::kOther;
}

// The build the record names when it is a valid client record.
std::optional<KnownBuild> ValidRecordBuild(std::string_view recordText,
                                           std::string_view protectKey) {
  const auto record = nlohmann::json::parse(recordText, nullptr, false);
  if (record.is_discarded() || !record.is_object() ||
      record.size() != protocol::kRecordMembers.size()) {
    return std::nullopt;
  }
  for (const std::string_view member : protocol::kRecordMembers) {
    const auto found = record.find(member);
    if (found == record.end() || !found->is_string()) return std::nullopt;
  }
  if (!SameSecret(record[protocol::kProtectKeyMember].get_ref<const std::string&>(), protectKey) ||
      record[protocol::kClientNameMember].get_ref<const std::string&>() != protocol::kClientName) {
    return std::nullopt;
  }
  return KnownBuild{record[protocol::kClientVersionMember], record[protocol::kCrcFileMember]};
}

}  // namespace

std::string Envelope(std::string_view value) {
  std::string envelope(protocol::kEnvelopeBegin);
  envelope += value;
  envelope += protocol::kEnvelopeEnd;
  envelope += '\n';
  return envelope;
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
  if (!fields) {
    return Answered(RequestType::kOther, Outcome::kRefused, messages::kMalformed, "malformed form");
  }
  const auto type = SingleField(*fields, protocol::kTypeField);
  const auto param1 = SingleField(*fields, protocol::kParam1Field);
  if (!type || !param1 || !SingleField(*fields, protocol::kParam2Field) ||
      !SingleField(*fields, protocol::kParam3Field)) {
    return Answered(RequestType::kOther, Outcome::kRefused, messages::kMalformed,
                    "fields missing or repeated");
  }
  switch (TypeNamed(*type)) {
    case RequestType::kQueryKey:
      return IssueQueryKey(*param1);
    case RequestType::kRequestFile:
      return AnswerKeyedRequest(RequestType::kRequestFile, *param1);
    case RequestType::kDownloadFile:
      return AnswerKeyedRequest(RequestType::kDownloadFile, *param1);
    case RequestType::kOther:
      break;
  }
  return Answered(RequestType::kOther, Outcome::kRefused, messages::kUnknownType, "unknown type");
}

Reply Protocol::IssueQueryKey(std::string_view encipheredRecord) {
  constexpr RequestType kType = RequestType::kQueryKey;
  const auto build =
      ValidRecordBuild(crypt::DecodeString(encipheredRecord, protectKey_), protectKey_);
  if (!build) {
    return Answered(kType, Outcome::kBadRecord, messages::kWrongClient,
                    "query_key refused: client record");
  }
  Reply reply = IssueQueryKeyFor(*build);
  reply.build = std::move(build);
  return reply;
}

Reply Protocol::IssueQueryKeyFor(const KnownBuild& build) {
  constexpr RequestType kType = RequestType::kQueryKey;
  if (knownBuilds_ && !knownBuilds_->Knows(build)) {
    return Answered(kType, Outcome::kUnknownBuild,
                    std::string(messages::kUnknownBuild) + knownBuilds_->CurrentProgramUrl(),
                    "query_key refused: unknown build");
  }
  const auto key = keys_.Issue();
  if (!key) {
    return Answered(kType, Outcome::kInternal, messages::kInternal,
                    "query_key failed: no random key");
  }
  return Answered(kType, Outcome::kOk, std::string(protocol::kValueBegin) + *key,
                  "query_key issued");
}

Reply Protocol::AnswerKeyedRequest(RequestType type, std::string_view queryKey) {
  const bool listRequest = type == RequestType::kRequestFile;
  const std::string name(listRequest ? protocol::kRequestFile : protocol::kDownloadFile);
  if (!keys_.Accept(queryKey)) {
    return Answered(type, Outcome::kStaleKey, messages::kUnknownQueryKey,
                    name + " refused: query key");
  }
  std::optional<std::string> plaintext = std::string(protocol::kDownloadConfirmed);
  if (listRequest) plaintext = listDocument_();
  if (!plaintext) {
    return Answered(type, Outcome::kInternal, messages::kListUnavailable,
                    name + " failed: no file list");
  }
  const auto enciphered =
      EncipherForEnvelope(*plaintext, protectKey_, crypt::DefaultCipherRandom());
  if (!enciphered) {
    return Answered(type, Outcome::kInternal, messages::kInternal,
                    name + " failed: not encipherable");
  }
  return Answered(type, Outcome::kOk, std::string(protocol::kValueBegin) + *enciphered,
                  name + " answered");
}

}  // namespace morvesk::service
