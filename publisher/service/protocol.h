// The service's script: the answers to the form posts of the client, as the
// text that goes into the reply envelope, with the kind of request and of
// outcome beside it for whoever accounts for the answers (core.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/cipher/crypt.h"
#include "publisher/service/keystore.h"
#include "publisher/service/knownbuilds.h"

namespace morvesk::service {

// The request a post made, by its form's type; kOther when the post was
// unreadable, malformed or of a type the protocol does not know.
enum class RequestType { kQueryKey, kRequestFile, kDownloadFile, kOther };

// How the answer went, by kind; the reply's detail says more for the log.
enum class Outcome {
  kOk,            // a query key issued, the list or the confirmation given
  kBadRecord,     // the client record is not a record of this program under the protection key
  kUnknownBuild,  // the record names a build the known builds do not list (old or changed)
  kStaleKey,      // the query key was not issued here or has expired
  kRefused,       // the post itself: unreadable, too large, malformed or of an unknown type
  kInternal,      // the service could not answer: no file list, no randomness, no memory
};

struct Reply {
  RequestType type = RequestType::kOther;
  Outcome outcome = Outcome::kInternal;
  std::string value;   // the envelope text: "OK=" and a value, or an error text for the user
  std::string detail;  // what happened, for the log; never a key or a parameter
  // The build a valid client record named (query_key posts), for the figures.
  std::optional<KnownBuild> build = std::nullopt;
};

// The file list document to serve, or nullopt when it cannot be had now.
using ListDocumentSource = std::function<std::optional<std::string>()>;

// The whole reply body for an envelope text, and its content type.
std::string Envelope(std::string_view value);
inline constexpr std::string_view kEnvelopeType = "text/html; charset=utf-8";

// True for the JSON text of a client record with exactly the six members,
// all texts, the right protection key and the client name "morvesk".
bool IsValidClientRecord(std::string_view recordText, std::string_view protectKey);

// The enciphered text, drawn again until nothing in it can cut the value
// short in the client ("@@@") or end the envelope early; nullopt when the
// text cannot be enciphered or every attempt failed.
std::optional<std::string> EncipherForEnvelope(std::string_view plaintext,
                                               std::string_view protectKey,
                                               crypt::CipherRandom& random);

class Protocol {
 public:
  // keys, listDocument and knownBuilds must outlive the protocol. Answers may
  // run on many threads at once; each enciphers with its own thread's random
  // source. Without knownBuilds every build gets query keys.
  Protocol(std::string protectKey, const QueryKeys& keys, ListDocumentSource listDocument,
           KnownBuilds* knownBuilds = nullptr);

  // The answer to one POST body of "/morvesk/main.php".
  Reply Answer(std::string_view formBody);

 private:
  Reply IssueQueryKey(std::string_view encipheredRecord);
  Reply IssueQueryKeyFor(const KnownBuild& build);
  Reply AnswerKeyedRequest(RequestType type, std::string_view queryKey);

  const std::string protectKey_;
  const QueryKeys& keys_;
  const ListDocumentSource listDocument_;
  KnownBuilds* const knownBuilds_;
};

}  // namespace morvesk::service
