// HTTPS through WinHTTP. Certificates are checked against the Windows
// certificate store; settings::CaBundle is not used here (a build for tests
// trusts its test CA by adding it to the store of a throwaway Wine prefix).

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/platform/http.h"
#include "common/platform/inflate.h"
#include "common/text/text.h"

namespace morvesk::platform {
namespace {

constexpr DWORD kMaxRedirects = 5;
constexpr std::size_t kReadSize = 64 * 1024;

struct InternetCloser {
  void operator()(HINTERNET handle) const {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

HttpFailure FailureOf(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return HttpFailure::kBadAddress;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return HttpFailure::kRefusedRedirect;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return HttpFailure::kNameNotFound;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return HttpFailure::kNoConnection;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine's report of the same
      return HttpFailure::kTimeLimit;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return HttpFailure::kCertificateRefused;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_WINHTTP_INTERNAL_ERROR:
      return HttpFailure::kClientFailure;
    default:  // a connection error, a broken or invalid response
      return HttpFailure::kCutShort;
  }
}

HttpResult FailedWith(DWORD code) {
  return FailedTransfer(FailureOf(code), "WinHTTP " + std::to_string(code));
}

struct Address {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

// Only https:// is fetched; anything else is refused before a connection.
std::optional<Address> ParseHttpsUrl(const std::string& url) {
  const std::wstring wide = morvesk::text::ToWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
      parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) {
    return std::nullopt;
  }
  Address address;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  address.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The fragment stays with the client.
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  extra.erase(std::min(extra.find(L'#'), extra.size()));
  address.pathAndQuery += extra;
  if (address.pathAndQuery.empty()) address.pathAndQuery = L"/";
  return address;
}

DWORD TimeoutMilliseconds(double seconds) {
  if (!(seconds > 0)) return 1;
  return static_cast<DWORD>(
      std::clamp(std::ceil(seconds * 1000.0), 1.0, static_cast<double>(INT_MAX)));
}

// The system's proxy settings: the automatic form (Windows 8.1 and later)
// also follows auto-configuration; older systems take the static setting.
Internet OpenSession() {
  constexpr DWORD kAccessTypes[] = {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_ACCESS_TYPE_DEFAULT_PROXY};
  for (DWORD accessType : kAccessTypes) {
    if (HINTERNET session = WinHttpOpen(L"morvesk", accessType, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0)) {
      return Internet(session);
    }
  }
  return Internet();
}

// One session for the process: WinHTTP keeps connections alive per session,
// so the exchanges and downloads of a run share one TLS connection to the
// service instead of a handshake each.
HINTERNET SharedSession() {
  static const Internet session = OpenSession();
  return session.get();
}

bool SetOption(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != 0;
}

// Bounds every single wait, never the transfer as a whole. The receive
// timeout does not cover the wait for the response headers, which has an
// option of its own.
bool Configure(HINTERNET session, HINTERNET request, double timeoutSeconds) {
  const int limit = static_cast<int>(TimeoutMilliseconds(timeoutSeconds));
  if (!WinHttpSetTimeouts(session, limit, limit, limit, limit)) return false;
  if (!WinHttpSetTimeouts(request, limit, limit, limit, limit)) return false;
  if (!SetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(limit)))
    return false;
  if (!SetOption(request, WINHTTP_OPTION_REDIRECT_POLICY,
                 WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP)) {
    return false;
  }
  SetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, kMaxRedirects);
  // Older systems do not enable TLS 1.2 by default and may not know 1.3.
  if (!SetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS,
                 WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3)) {
    SetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
  }
  return true;
}

// WinHTTP does not decode compressed bodies under Wine (and asks for none),
// so the encodings are asked for and decoded here on every system.
std::wstring RequestHeaders(const HttpRequest& request) {
  std::string lines;
  for (const auto& [name, value] : request.headers) lines += name + ": " + value + "\r\n";
  lines += "Accept-Encoding: gzip, deflate\r\n";
  if (request.method == HttpMethod::kPost)
    lines += "Content-Type: application/x-www-form-urlencoded\r\n";
  return morvesk::text::ToWide(lines);
}

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

long StatusCode(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<long>(status);
}

std::optional<std::uint64_t> ContentLength(HINTERNET request) {
  const std::optional<std::wstring> text = QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text) return std::nullopt;
  const std::string digits = morvesk::text::FromWide(*text);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

std::optional<Inflater::Format> ContentEncoding(HINTERNET request) {
  const std::optional<std::wstring> text = QueryHeader(request, WINHTTP_QUERY_CONTENT_ENCODING);
  if (!text) return std::nullopt;
  std::wstring name = *text;
  std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c;
  });
  if (name == L"gzip" || name == L"x-gzip") return Inflater::Format::kGzip;
  if (name == L"deflate") return Inflater::Format::kDeflate;
  return std::nullopt;
}

// Reads the body piece by piece into the sink, decoded when it is encoded.
class BodyReader {
 public:
  BodyReader(HINTERNET request, const HttpSink& sink, const HttpProgress& progress)
      : request_(request), sink_(sink), progress_(progress), length_(ContentLength(request)) {
    if (const std::optional<Inflater::Format> format = ContentEncoding(request)) {
      inflater_ = std::make_unique<Inflater>(*format);
    }
  }

  // kNone when the whole body arrived.
  HttpResult Read() {
    std::vector<char> buffer(kReadSize);
    for (;;) {
      // Reading no more than is available hands each piece on as it arrives;
      // a read for a whole buffer may wait until it is full (Wine does).
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request_, &available)) return FailedWith(GetLastError());
      if (available == 0) break;
      DWORD got = 0;
      const DWORD wanted = std::min(available, static_cast<DWORD>(buffer.size()));
      if (!WinHttpReadData(request_, buffer.data(), wanted, &got))
        return FailedWith(GetLastError());
      if (got == 0) break;
      wireBytes_ += got;
      const std::string_view piece(buffer.data(), got);
      const bool delivered =
          inflater_ ? inflater_->Feed(piece, [this](std::string_view d) { return Deliver(d); })
                    : Deliver(piece);
      if (refused_) return FailedTransfer(HttpFailure::kAbortedBySink, "the sink refused a piece");
      if (!delivered)
        return FailedTransfer(HttpFailure::kBadEncoding, "the compressed body does not decode");
    }
    // A body cut short must not pass for a whole one.
    if (length_ && wireBytes_ < *length_)
      return FailedTransfer(HttpFailure::kCutShort, "shorter than its length");
    if (inflater_ && !inflater_->Complete()) {
      return FailedTransfer(HttpFailure::kCutShort, "the compressed body ends early");
    }
    return HttpResult();
  }

 private:
  bool Deliver(std::string_view piece) {
    try {
      if (sink_ && !sink_(piece)) {
        refused_ = true;
        return false;
      }
      received_ += piece.size();
      // The announced length counts encoded bytes, useless against decoded ones.
      if (progress_) progress_(received_, inflater_ ? std::nullopt : length_);
    } catch (...) {
      refused_ = true;
      return false;
    }
    return true;
  }

  HINTERNET request_;
  const HttpSink& sink_;
  const HttpProgress& progress_;
  std::optional<std::uint64_t> length_;
  std::unique_ptr<Inflater> inflater_;
  std::uint64_t wireBytes_ = 0;
  std::uint64_t received_ = 0;
  bool refused_ = false;
};

bool Send(HINTERNET handle, const HttpRequest& request) {
  const std::wstring headers = RequestHeaders(request);
  if (!WinHttpAddRequestHeaders(handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return false;
  }
  const bool post = request.method == HttpMethod::kPost;
  void* body = post && !request.body.empty() ? const_cast<char*>(request.body.data())
                                             : WINHTTP_NO_REQUEST_DATA;
  const DWORD size = post ? static_cast<DWORD>(request.body.size()) : 0;
  return WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size, 0) &&
         WinHttpReceiveResponse(handle, nullptr);
}

}  // namespace

HttpResult HttpTransfer(const HttpRequest& request, const HttpSink& sink,
                        const HttpProgress& progress) {
  const std::optional<Address> address = ParseHttpsUrl(request.url);
  if (!address) return FailedWith(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  HINTERNET const session = SharedSession();
  const Internet connection(
      session ? WinHttpConnect(session, address->host.c_str(), address->port, 0) : nullptr);
  const wchar_t* verb = request.method == HttpMethod::kPost ? L"POST" : L"GET";
  const Internet handle(
      connection ? WinHttpOpenRequest(connection.get(), verb, address->pathAndQuery.c_str(),
                                      nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      WINHTTP_FLAG_SECURE)
                 : nullptr);
  if (!handle || !Configure(session, handle.get(), request.timeoutSeconds) ||
      !Send(handle.get(), request)) {
    return FailedWith(GetLastError());
  }
  HttpResult result = BodyReader(handle.get(), sink, progress).Read();
  result.status = StatusCode(handle.get());
  return result;
}

}  // namespace morvesk::platform
