// HTTPS through libcurl's multi interface, so that our own poll loop can end
// a transfer the moment it has been idle for longer than the time limit.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/platform/http.h"
#include "settings.h"

namespace morvesk::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 5;
constexpr const char* kTls13Ciphers =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr double kMinLimitSeconds = 0.001;
constexpr double kMaxLimitSeconds = 24.0 * 60 * 60;

// Upper bound of a single poll, so the idle check runs even while libcurl
// has no timer of its own pending.
constexpr double kMaxPollSeconds = 0.1;

// Rounded up in whole numbers: std::ceil is the only reason the program
// would load the maths library.
std::int64_t WholeMillisecondsUp(double seconds) {
  return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds))
      .count();
}

// A limit outside any sensible range (NaN included) is pulled into it.
double LimitSeconds(double seconds) {
  if (!(seconds >= kMinLimitSeconds)) return kMinLimitSeconds;
  return std::min(seconds, kMaxLimitSeconds);
}

bool CurlReady() {
  // Magic statics make this the thread-safe one-time initialisation.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Everything the callbacks share with the poll loop.
class Transfer {
 public:
  Transfer(CURL* easy, const HttpSink& sink, const HttpProgress& progress, double timeoutSeconds)
      : easy_(easy),
        sink_(sink),
        progress_(progress),
        limit_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(LimitSeconds(timeoutSeconds)))),
        lastActivity_(Clock::now()) {}

  void Touch() { lastActivity_ = Clock::now(); }
  bool IdleTooLong() const { return Clock::now() - lastActivity_ > limit_; }

  int MillisecondsToPoll() const {
    const auto left = limit_ - (Clock::now() - lastActivity_);
    const double seconds =
        std::clamp(std::chrono::duration<double>(left).count(), 0.0, kMaxPollSeconds);
    return static_cast<int>(WholeMillisecondsUp(seconds));
  }

  // One response header line; a status line starts a new response (redirects).
  void OnHeader(std::string_view line) {
    Touch();
    if (line.starts_with("HTTP/")) {
      answered_ = true;
      encoded_ = false;
      return;
    }
    constexpr std::string_view kEncoding = "content-encoding:";
    if (line.size() <= kEncoding.size()) return;
    std::string name(line.substr(0, kEncoding.size()));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c | 0x20); });
    if (name == kEncoding && line.find("identity") == std::string_view::npos) encoded_ = true;
  }

  bool OnBody(std::string_view piece) {
    Touch();
    try {
      if (sink_ && !sink_(piece)) {
        refused_ = true;
        return false;
      }
      received_ += piece.size();
      if (progress_) progress_(received_, Total());
    } catch (...) {
      refused_ = true;
      return false;
    }
    return true;
  }

  // Upload progress of a body the server reads slowly also counts as life.
  void OnCounters(curl_off_t downloaded, curl_off_t uploaded) {
    if (downloaded != downloaded_ || uploaded != uploaded_) Touch();
    downloaded_ = downloaded;
    uploaded_ = uploaded;
  }

  bool refused() const { return refused_; }
  bool answered() const { return answered_; }

 private:
  // The announced length counts encoded bytes, useless against decoded ones.
  std::optional<std::uint64_t> Total() const {
    curl_off_t length = -1;
    if (encoded_ ||
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
  }

  CURL* easy_;
  const HttpSink& sink_;
  const HttpProgress& progress_;
  Clock::duration limit_;
  Clock::time_point lastActivity_;
  std::uint64_t received_ = 0;
  curl_off_t downloaded_ = 0;
  curl_off_t uploaded_ = 0;
  bool encoded_ = false;
  bool refused_ = false;
  bool answered_ = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  return transfer->OnBody(std::string_view(data, bytes)) ? bytes : 0;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->OnHeader(std::string_view(data, size * count));
  return size * count;
}

int OnProgress(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/,
               curl_off_t ulnow) {
  static_cast<Transfer*>(user)->OnCounters(dlnow, ulnow);
  return 0;
}

HttpFailure FailureOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return HttpFailure::kNone;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpFailure::kBadAddress;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpFailure::kRefusedRedirect;
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpFailure::kNameNotFound;
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::kNoConnection;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::kTimeLimit;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpFailure::kCertificateRefused;
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpFailure::kBadEncoding;
    case CURLE_WRITE_ERROR:
      return HttpFailure::kAbortedBySink;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return HttpFailure::kClientFailure;
    default:  // receive and send errors, an empty or partial reply
      return HttpFailure::kCutShort;
  }
}

std::string Detail(CURLcode code) {
  return "curl " + std::to_string(static_cast<int>(code)) + ": " + curl_easy_strerror(code);
}

// "Name: value"; libcurl reads "Name:" as "drop this header", so an empty
// value takes its own spelling "Name;".
HeaderList BuildHeaders(const HttpRequest& request) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    if (curl_slist* longer = curl_slist_append(list, line.c_str())) list = longer;
  };
  for (const auto& [name, value] : request.headers) {
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (request.method == HttpMethod::kPost) {
    append("Content-Type: application/x-www-form-urlencoded");
    // No second round trip waiting for "100 Continue" on larger forms.
    append("Expect:");
  }
  return HeaderList(list);
}

long TimeoutMilliseconds(double seconds) {
  return static_cast<long>(WholeMillisecondsUp(LimitSeconds(seconds)));
}

bool Configure(CURL* easy, const HttpRequest& request, curl_slist* headers, Transfer& transfer) {
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       TimeoutMilliseconds(request.timeoutSeconds)));
  set(curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate"));
  // AES-128-GCM first, as browsers ask: as safe, and cheaper per byte than
  // OpenSSL's default AES-256 for both ends of a large download.
  set(curl_easy_setopt(easy, CURLOPT_TLS13_CIPHERS, kTls13Ciphers));
  if (!settings::CaBundle.empty()) {
    const std::string bundle(settings::CaBundle);
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str()));  // libcurl copies it
  }
  set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
  if (request.method == HttpMethod::kPost) {
    set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size())));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str()));
  } else {
    set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  }
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, WriteHeader));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress));
  set(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer));
  set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
  return ok;
}

// One multi handle per thread, kept for the process: its connection cache
// lets the exchanges and downloads of a run share one TLS connection to the
// service (and one reading of the CA store) instead of a handshake each.
CURLM* SharedMulti() {
  thread_local const MultiHandle multi(curl_multi_init());
  return multi.get();
}

// Runs the transfer; nullopt when it was ended for idling too long.
std::optional<CURLcode> Perform(CURL* easy, Transfer& transfer) {
  CURLM* const multi = SharedMulti();
  if (multi == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return CURLE_OUT_OF_MEMORY;
  }
  std::optional<CURLcode> result;
  int running = 1;
  while (!result) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    if (result || running == 0) break;
    if (transfer.IdleTooLong()) break;
    if (curl_multi_poll(multi, nullptr, 0, transfer.MillisecondsToPoll(), nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
    }
  }
  curl_multi_remove_handle(multi, easy);
  if (!result && running != 0) return std::nullopt;
  return result.value_or(CURLE_RECV_ERROR);
}

}  // namespace

HttpResult HttpTransfer(const HttpRequest& request, const HttpSink& sink,
                        const HttpProgress& progress) {
  EasyHandle easy(CurlReady() ? curl_easy_init() : nullptr);
  if (!easy) return FailedTransfer(HttpFailure::kClientFailure, "curl: no handle");
  Transfer transfer(easy.get(), sink, progress, request.timeoutSeconds);
  const HeaderList headers = BuildHeaders(request);
  if (!Configure(easy.get(), request, headers.get(), transfer)) {
    return FailedTransfer(HttpFailure::kClientFailure, "curl: options refused");
  }
  const std::optional<CURLcode> code = Perform(easy.get(), transfer);
  HttpResult result;
  if (!code) {
    result = FailedTransfer(HttpFailure::kTimeLimit, "idle longer than the limit");
  } else if (transfer.refused()) {
    result = FailedTransfer(HttpFailure::kAbortedBySink, Detail(*code));
  } else if (*code == CURLE_UNSUPPORTED_PROTOCOL && transfer.answered()) {
    // The address was fine; a redirect pointed away from https. Its target
    // never replied, so there is no status, as on Windows.
    return FailedTransfer(HttpFailure::kRefusedRedirect, Detail(*code));
  } else if (*code != CURLE_OK) {
    result = FailedTransfer(FailureOf(*code), Detail(*code));
  }
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

}  // namespace morvesk::platform
