/*
 * Gets the bytes of one source, from the web through libcurl or from a local file, and makes
 * addresses fit to be shown. FetchSource picks the way by the prefix of the source; both ways keep
 * to the same size cap and word a breach of it alike. On failure they return false with a text in
 * *error. ShownSource is separate from fetching: it masks user information, query values and the
 * fragment, so its result is for display and cannot be used to fetch.
 */
#include "aggregator/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "aggregator/address_rule.h"
#include "util/failure.h"
#include "util/readfile.h"

namespace morvesk::aggregator {
using failure::Fail;
namespace {

std::string TooLarge(const FetchLimits& limits) {
  return "larger than " + std::to_string(limits.maxBytes) + " bytes";
}

// Only s is lowered, so prefix must be given in lower case. The length test comes first because
// std::equal would otherwise read past the end of a short s.
bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// State shared between FetchWeb and the libcurl callback. tooLarge records why a transfer was
// stopped, since libcurl itself would only report a write error.
struct Receiver {
  std::string body;
  std::uint64_t maxBytes;
  bool tooLarge = false;
};

// Returning a count other than the one offered makes libcurl abort the transfer. With a cap of 100
// and 90 bytes held, 10 more are taken, while 11 set tooLarge and end it.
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

bool FetchWeb(const std::string& address, const FetchLimits& limits, std::string* body,
              std::string* error) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail(error, "cannot start the HTTP client");
  Receiver receiver{"", limits.maxBytes};
  // Starts empty, so that after a failure an empty buffer shows that libcurl gave no detail and
  // its general text is used instead.
  char detail[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // An https source that redirects to plain http would hand its list to
  // anyone on the path.
  const bool secure = StartsWithNoCase(address, "https://");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // guard, receiver and detail are handed to libcurl as pointers, so they must stay alive and in
  // place until the transfer has ended.
  ConnectionGuard guard{limits.allowPrivate, ""};
  GuardConnections(c, &guard);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.totalSeconds);
  // Less than one byte a second for the whole wait counts as a stall.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.waitSeconds);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  // Lets libcurl give up early when the server announces a larger size. Replies that announce none
  // are held to the cap by Receive.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.caBundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits.caBundle.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters in programs with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "morvesk-aggregate");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Receive);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &receiver);

  const CURLcode result = curl_easy_perform(c);
  // The order of these tests decides which text is shown. A refused connection or an aborted write
  // also makes result an error, so the specific causes are asked for before libcurl's own.
  if (!guard.refused.empty()) return Fail(error, guard.refused);
  if (receiver.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    return Fail(error, TooLarge(limits));
  }
  if (result != CURLE_OK) {
    return Fail(error, *detail ? std::string(detail) : std::string(curl_easy_strerror(result)));
  }
  // libcurl counts a reply such as 404 as a completed transfer, so the status needs its own test.
  // *body is set only after it passes.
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

// authority is the index just after "://". The search for "@" stops at the first "/", "?" or "#",
// so one in the path is left alone. The last "@" counts, so a password that holds one is masked
// whole.
std::string MaskedUserInfo(const std::string& address, std::size_t authority) {
  const auto end = std::min(address.find_first_of("/?#", authority), address.size());
  const auto at = address.substr(authority, end - authority).rfind('@');
  if (at == std::string::npos) return address;
  return address.substr(0, authority) + "***" + address.substr(authority + at);
}

// name=*** for a parameter with a value, *** for one without: it may be a token.
std::string MaskedParameter(std::string_view parameter) {
  if (parameter.empty()) return "";
  const auto equals = parameter.find('=');
  if (equals == std::string_view::npos) return "***";
  return std::string(parameter.substr(0, equals + 1)) + "***";
}

// Every query parameter masked, and the fragment, which may hold tokens too.
std::string MaskedQuery(const std::string& address) {
  const auto query = address.find('?');
  // A "?" after the "#" belongs to the fragment; query is then not below fragment, and the loop is
  // skipped.
  const auto fragment = std::min(address.find('#'), address.size());
  std::string shown = address.substr(0, std::min(query, fragment));
  if (query < fragment) {
    std::string_view rest(address.data() + query + 1, fragment - query - 1);
    char separator = '?';
    // For ?a=1&b the first round adds ?a=*** and leaves b, and the second adds &*** and ends.
    // Empty parameters keep their separator, so the shape of the query stays visible.
    for (auto amp = rest.find('&');; amp = rest.find('&')) {
      shown += separator + MaskedParameter(rest.substr(0, amp));
      if (amp == std::string_view::npos) break;
      separator = '&';
      rest.remove_prefix(amp + 1);
    }
  }
  return fragment < address.size() ? shown + "#***" : shown;
}

}  // namespace

bool IsWebAddress(const std::string& source) {
  return StartsWithNoCase(source, "http://") || StartsWithNoCase(source, "https://");
}

// Another scheme is refused here, as it would otherwise be taken for a file name.
bool FetchSource(const std::string& source, const FetchLimits& limits, std::string* body,
                 std::string* error) {
  if (IsWebAddress(source)) return FetchWeb(source, limits, body, error);
  if (source.find("://") != std::string::npos) return Fail(error, "only http and https addresses");
  return ReadLocal(source, limits, body, error);
}

std::string ShownSource(const std::string& source) {
  const auto separator = source.find("://");
  if (separator == std::string::npos) return source;
  // User information goes first because masking it shifts the text; MaskedQuery then finds its
  // positions in the result.
  return MaskedQuery(MaskedUserInfo(source, separator + 3));
}

}  // namespace morvesk::aggregator
