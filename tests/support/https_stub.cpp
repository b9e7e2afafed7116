#include "tests/support/https_stub.h"

#include <zlib.h>

namespace morvesk::test {
namespace {

std::string CertPath(const std::string& name, const char* extension) {
  return std::string(MORVESK_TEST_CERT_DIR) + "/" + name + extension;
}

}  // namespace

HttpsStub::HttpsStub(const std::string& certName, int port)
    : server_(CertPath(certName, ".pem").c_str(), CertPath(certName, ".key").c_str()) {
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Dispatch(request, response);
  });
  // Read through a content reader: the library refuses a plain form body over
  // 8 KiB, and an enciphered client record is several times that.
  server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) {
    // With a content reader the body is not filled in beforehand, so it is gathered in a copy that
    // Dispatch can treat like a plain request.
    httplib::Request whole = request;
    reader([&whole](const char* data, std::size_t size) {
      whole.body.append(data, size);
      return true;
    });
    Dispatch(whole, response);
  });
  server_.set_keep_alive_timeout(1);
  // As the service binds: the library's default (SO_REUSEPORT alone) would be
  // kept off the port by the TIME_WAIT connections a service run left behind.
  server_.set_socket_options([](socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (!server_.is_valid()) return;
  if (port > 0) {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    port_ = server_.bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) return;
  // Binding came first, so port_ is settled before the thread starts. The wait below lets a client
  // connect as soon as the constructor returns.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsStub::~HttpsStub() {
  // Frees handlers held in HoldUntilReleased first; otherwise the join could last until their time
  // limit.
  Release();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsStub::On(const std::string& path, Handler handler) {
  const std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::string HttpsStub::Url(std::string_view path) const {
  return "https://localhost:" + std::to_string(port_) + std::string(path);
}

std::vector<SeenRequest> HttpsStub::Seen() const {
  const std::lock_guard lock(mutex_);
  return seen_;
}

// Waiting gives up mutex_, so other requests are still recorded. An earlier Release counts too,
// and the call then returns at once.
void HttpsStub::HoldUntilReleased(std::chrono::milliseconds atMost) {
  std::unique_lock lock(mutex_);
  released_.wait_for(lock, atMost, [this] { return isReleased_; });
}

void HttpsStub::Release() {
  {
    const std::lock_guard lock(mutex_);
    isReleased_ = true;
  }
  released_.notify_all();
}

void HttpsStub::Dispatch(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  {
    const std::lock_guard lock(mutex_);
    SeenRequest seen{request.method, request.target, request.body, {}};
    for (const auto& [name, value] : request.headers) {
      // The server adds the peer's address to the headers it hands on.
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
          name != "LOCAL_PORT") {
        seen.headers.emplace_back(name, value);
      }
    }
    seen_.push_back(std::move(seen));
    if (const auto found = handlers_.find(request.path); found != handlers_.end()) {
      handler = found->second;
    }
  }
  // Run on a copy and without the lock: a handler may call Seen, On or HoldUntilReleased, which
  // lock mutex_ themselves.
  if (handler) {
    handler(request, response);
  } else {
    response.status = 404;
  }
}

std::string Compress(std::string_view data, bool gzip) {
  z_stream stream{};
  // MAX_WBITS is 15; adding 16 asks zlib for a gzip wrapper (31) in place of its own (15).
  const int windowBits = gzip ? 16 + MAX_WBITS : MAX_WBITS;
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // deflateBound sized the buffer for the worst case, so one call finishes the stream. Empty input
  // still gives a few bytes, so an empty result means failure.
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string();
}

}  // namespace morvesk::test
