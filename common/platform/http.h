// HTTPS client. Certificates and host names are always verified, against
// the build's CA bundle when it has one, otherwise the system store. Only
// https:// addresses are fetched, redirects included.
//
// Errors in the platform layer are values: a kind the caller can act on and
// a technical detail for tests and diagnostics. No platform function words a
// failure for the user; the app turns kinds into Russian texts. Nothing is
// thrown out of this layer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvesk::platform {

enum class HttpMethod { kGet, kPost };

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string url;   // for GET, any query string is already part of it
  std::string body;  // POST only, sent as application/x-www-form-urlencoded
  std::vector<std::pair<std::string, std::string>> headers;
  // Bounds connecting and every single wait for data (the response headers
  // included), never the transfer as a whole.
  double timeoutSeconds = 30;
};

// Receives the body, already decoded from gzip/deflate, piece by piece as it
// arrives. Returning false aborts the transfer; so does an exception, which
// is caught and never leaves HttpTransfer.
using HttpSink = std::function<bool(std::string_view piece)>;

// Told of progress after each piece: decoded body bytes handed to the sink so
// far, and the total when the server announced the length of a body it sent
// without content encoding (an encoded length says nothing about decoded
// bytes).
using HttpProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Why a transfer did not complete. Both implementations map their own
// error codes onto these same kinds.
enum class HttpFailure {
  kNone,                // the whole body was received, whatever the status
  kBadAddress,          // not an https:// address, or one the client cannot read
  kRefusedRedirect,     // a redirect away from https, or too many of them
  kNameNotFound,        // the host name did not resolve
  kNoConnection,        // no connection could be made to the host
  kTimeLimit,           // a single wait for the server outlasted the limit
  kCertificateRefused,  // the TLS handshake or the certificate check failed
  kCutShort,            // the connection broke off or the body ended early
  kBadEncoding,         // the gzip/deflate body could not be decoded
  kAbortedBySink,       // the sink refused a piece (or threw)
  kClientFailure,       // the HTTP library itself could not be set up
};

struct HttpResult {
  HttpFailure failure = HttpFailure::kNone;
  long status = 0;     // HTTP status, 0 when no reply came
  std::string detail;  // the library's own code and words; never shown to the user
  bool ok() const { return failure == HttpFailure::kNone; }
};

// The kind's name in code ("kTimeLimit"), for test output and logs.
std::string_view HttpFailureName(HttpFailure failure);

// A result of the given failure, no status yet; for the implementations.
HttpResult FailedTransfer(HttpFailure failure, std::string detail);

HttpResult HttpTransfer(const HttpRequest& request, const HttpSink& sink,
                        const HttpProgress& progress = {});

}  // namespace morvesk::platform
