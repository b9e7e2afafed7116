#include "publisher/aggregator/fetch.h"

#include <curl/curl.h>

#include <memory>

#include "common/util/failure.h"
#include "common/util/readfile.h"
#include "publisher/aggregator/address_rule.h"
#include "publisher/aggregator/url_parts.h"
#include "publisher/aggregator/web_request.h"

namespace morvesk::aggregator {
using failure::Fail;
namespace {

std::string TooLarge(const FetchLimits& limits) {
  return "larger than " + std::to_string(limits.maxBytes) + " bytes";
}

struct Receiver {
  std::string body;
  std::uint64_t maxBytes;
  bool tooLarge = false;
};

size_t Receive(char* data, size_t size, size_t count, void* context) {
  auto* receiver = static_cast<Receiver*>(context);
  const auto bytes = size * count;
  // Checked on the decoded bytes, so a small compressed reply cannot grow
  // past the cap.
  if (receiver->body.size() + bytes > receiver->maxBytes) {
    receiver->tooLarge = true;
    return 0;
  }
  receiver->body.append(data, bytes);
  return bytes;
}

bool FetchWeb(const std::string& address, bool secure, const FetchLimits& limits,
              const PeerRules& peers, std::string* body, std::string* error) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail(error, "cannot start the HTTP client");
  Receiver receiver{"", limits.maxBytes};
  char detail[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  ConnectionGuard guard{peers.allowPrivate, ""};
  SetUpRequest(c, {.url = address.c_str(),
                   .userAgent = "morvesk-aggregate",
                   .acceptEncoding = "gzip, deflate",
                   .peers = &peers,
                   .write = Receive,
                   .writeData = &receiver,
                   .errorBuffer = detail,
                   .guard = &guard});
  // An https source that redirects to plain http would hand its list to
  // anyone on the path.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.totalSeconds);
  // Less than one byte a second for the whole wait counts as a stall.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.waitSeconds);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));

  const CURLcode result = curl_easy_perform(c);
  if (!guard.refused.empty()) return Fail(error, guard.refused);
  if (receiver.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    return Fail(error, TooLarge(limits));
  }
  if (result != CURLE_OK) {
    return Fail(error, *detail ? std::string(detail) : std::string(curl_easy_strerror(result)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return Fail(error, "HTTP status " + std::to_string(status));
  *body = std::move(receiver.body);
  return true;
}

bool ReadLocal(const std::string& file, const FetchLimits& limits, std::string* body,
               std::string* error) {
  readfile::ReadFailure failure{};
  if (readfile::ReadFileCapped(file, limits.maxBytes, body, &failure)) return true;
  switch (failure) {
    case readfile::ReadFailure::kCannotOpen:
      return Fail(error, "cannot open the file");
    case readfile::ReadFailure::kTooLarge:
      return Fail(error, TooLarge(limits));
    case readfile::ReadFailure::kCannotRead:
      break;
  }
  return Fail(error, "cannot read the file");
}

// name=*** for a parameter with a value, *** for one without: it may be a token.
std::string MaskedParameter(std::string_view parameter) {
  if (parameter.empty()) return "";
  const auto equals = parameter.find('=');
  if (equals == std::string_view::npos) return "***";
  return std::string(parameter.substr(0, equals + 1)) + "***";
}

std::string MaskedQuery(std::string_view query) {
  std::string shown;
  for (auto amp = query.find('&');; amp = query.find('&')) {
    shown += MaskedParameter(query.substr(0, amp));
    if (amp == std::string_view::npos) break;
    shown += '&';
    query.remove_prefix(amp + 1);
  }
  return shown;
}

// The user information, every query value and the fragment, which may all
// hold credentials or tokens.
void MaskSecrets(CURLU* url) {
  if (UrlPart(url, CURLUPART_USER) || UrlPart(url, CURLUPART_PASSWORD) ||
      UrlPart(url, CURLUPART_OPTIONS)) {
    SetUrlPart(url, CURLUPART_USER, "***");
    SetUrlPart(url, CURLUPART_PASSWORD, nullptr);
    SetUrlPart(url, CURLUPART_OPTIONS, nullptr);
  }
  if (const auto query = UrlPart(url, CURLUPART_QUERY)) {
    SetUrlPart(url, CURLUPART_QUERY, MaskedQuery(*query).c_str());
  }
  if (UrlPart(url, CURLUPART_FRAGMENT)) SetUrlPart(url, CURLUPART_FRAGMENT, "***");
}

}  // namespace

bool FetchSource(const std::string& source, const FetchLimits& limits, const PeerRules& peers,
                 std::string* body, std::string* error) {
  if (source.find("://") == std::string::npos) return ReadLocal(source, limits, body, error);
  UrlHandle url;
  if (!ParseUrl(source, &url, error)) return false;
  const auto scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return Fail(error, "only http and https addresses");
  return FetchWeb(source, scheme == "https", limits, peers, body, error);
}

std::string ShownSource(const std::string& source) {
  const auto separator = source.find("://");
  if (separator == std::string::npos) return source;
  // What libcurl cannot read cannot be shown safely in part.
  const std::string unreadable = source.substr(0, separator) + "://***";
  UrlHandle url;
  std::string error;
  if (!ParseUrl(source, &url, &error)) return unreadable;
  MaskSecrets(url.get());
  const auto shown = UrlPart(url.get(), CURLUPART_URL);
  if (!shown || shown->find("://") == std::string::npos) return unreadable;
  // libcurl writes the scheme in lower case; the report keeps the source's.
  return source.substr(0, separator) + shown->substr(shown->find("://"));
}

}  // namespace morvesk::aggregator
