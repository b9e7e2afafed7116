#include "publisher/aggregator/checks/stream_class.h"

namespace morvesk::aggregator {

const char* ClassName(StreamClass streamClass) {
  switch (streamClass) {
    case StreamClass::kAlive:
      return "alive";
    case StreamClass::kDead:
      return "dead";
    case StreamClass::kBlocked:
      return "blocked";
    case StreamClass::kTransient:
      return "transient";
    case StreamClass::kCertificate:
      return "certificate";
    case StreamClass::kUnchecked:
      return "unchecked";
  }
  return "unchecked";
}

Judged JudgeStatus(long status) {
  const auto detail = "HTTP status " + std::to_string(status);
  if (status == 401 || status == 403 || status == 451) return {StreamClass::kBlocked, detail};
  if (status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599)) {
    return {StreamClass::kTransient, detail};
  }
  return {StreamClass::kDead, detail};
}

Judged JudgeTransferError(CURLcode code, const std::string& curlDetail) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return {StreamClass::kDead, "name not found"};
    case CURLE_COULDNT_CONNECT:
      return {StreamClass::kDead, "connection refused"};
    case CURLE_TOO_MANY_REDIRECTS:
      return {StreamClass::kDead, "redirect loop or too many redirects"};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {StreamClass::kUnchecked, "redirected to a scheme not checked"};
    case CURLE_OPERATION_TIMEDOUT:
      return {StreamClass::kTransient, "time limit"};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return {StreamClass::kCertificate, curlDetail};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return {StreamClass::kTransient, "connection reset or cut short"};
    default:
      return {StreamClass::kTransient, curlDetail};
  }
}

}  // namespace morvesk::aggregator
