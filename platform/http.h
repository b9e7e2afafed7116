// HTTPS client. Certificates and host names are always verified, against
// the build's CA bundle when it has one, otherwise the system store. Only
// https:// addresses are fetched, redirects included.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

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
// arrives. Returning false aborts the transfer.
using HttpSink = std::function<bool(std::string_view piece)>;

// Told of progress after each piece: decoded body bytes handed to the sink so
// far, and the total when the server announced the length of a body it sent
// without content encoding (an encoded length says nothing about decoded
// bytes).
using HttpProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct HttpResult {
  bool ok = false;    // the whole body was received, whatever the status
  long status = 0;    // HTTP status, 0 when no reply came
  std::string error;  // why not, in words for the console; empty when ok
};

HttpResult HttpTransfer(const HttpRequest& request, const HttpSink& sink,
                        const HttpProgress& progress = {});

}  // namespace platform
