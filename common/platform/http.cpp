#include "common/platform/http.h"

#include <utility>

namespace morvesk::platform {

HttpResult FailedTransfer(HttpFailure failure, std::string detail) {
  HttpResult result;
  result.failure = failure;
  result.detail = std::move(detail);
  return result;
}

std::string_view HttpFailureName(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::kNone:
      return "kNone";
    case HttpFailure::kBadAddress:
      return "kBadAddress";
    case HttpFailure::kRefusedRedirect:
      return "kRefusedRedirect";
    case HttpFailure::kNameNotFound:
      return "kNameNotFound";
    case HttpFailure::kNoConnection:
      return "kNoConnection";
    case HttpFailure::kTimeLimit:
      return "kTimeLimit";
    case HttpFailure::kCertificateRefused:
      return "kCertificateRefused";
    case HttpFailure::kCutShort:
      return "kCutShort";
    case HttpFailure::kBadEncoding:
      return "kBadEncoding";
    case HttpFailure::kAbortedBySink:
      return "kAbortedBySink";
    case HttpFailure::kClientFailure:
      return "kClientFailure";
  }
  return "unknown";
}

}  // namespace morvesk::platform
