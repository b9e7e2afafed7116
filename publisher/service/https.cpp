#include "publisher/service/https.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include "common/protocol/words.h"
#include "common/util/failure.h"
#include "publisher/service/log.h"

namespace morvesk::service {
using failure::Fail;
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// Above the total cap of connections, so a newcomer always finds a worker to
// judge it.
constexpr std::size_t kWorkers = 64;
constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr auto kIdleTimeout = std::chrono::seconds(5);  // between requests on one connection
constexpr char kTls12Ciphers[] = "ECDHE+AESGCM:ECDHE+CHACHA20";

// What the current request did, for its log line. Handler, file provider
// and logger of one request run on the same thread.
thread_local std::string requestDetail;
thread_local std::optional<std::uint64_t> streamedBytes;  // set for a streamed file

struct OpenFile {
  std::ifstream in;
  std::vector<char> buffer = std::vector<char>(kChunkBytes);
};

void SendEnvelope(httplib::Response& response, const Reply& reply) {
  requestDetail = reply.detail;
  response.set_content(Envelope(reply.value), std::string(kEnvelopeType));
}

// The rest of a refused body (or whatever follows a request that could not
// be read) must never be taken for a next request.
void CloseAfterAnswer(httplib::Response& response) { response.set_header("Connection", "close"); }

// The library announces "Connection: close" but would read on. Once the
// answer is written, the TLS session counts as closed by the peer, so the
// library's next read ends the connection whatever the socket still holds.
void CloseIfAnnounced(const httplib::Request& request, const httplib::Response& response) {
  if (!request.ssl || response.get_header_value("Connection") != "close") return;
  SSL* session = const_cast<SSL*>(request.ssl);  // the library hands requests a const view
  SSL_set_shutdown(session, SSL_get_shutdown(session) | SSL_RECEIVED_SHUTDOWN);
  ::shutdown(SSL_get_fd(session), SHUT_WR);
}

// The file goes out in pieces as the connection takes them, so its size does
// not matter.
bool StreamFile(const std::filesystem::path& file, httplib::Response& response) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  auto open = std::make_shared<OpenFile>();
  open->in.open(file, std::ios::binary);
  if (error || !open->in) return false;
  // A provider of zero bytes would be taken for a body of unknown length.
  if (size == 0) {
    response.set_content("", "application/octet-stream");
    return true;
  }
  streamedBytes = 0;
  response.set_content_provider(
      static_cast<std::size_t>(size), "application/octet-stream",
      [open](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const std::size_t piece = std::min(length, open->buffer.size());
        open->in.seekg(static_cast<std::streamoff>(offset));
        open->in.read(open->buffer.data(), static_cast<std::streamsize>(piece));
        if (static_cast<std::size_t>(open->in.gcount()) != piece) return false;
        if (!sink.write(open->buffer.data(), piece)) return false;
        streamedBytes = streamedBytes.value_or(0) + piece;
        return true;
      });
  return true;
}

// Bytes of the body actually sent: a streamed file may be cut short.
std::uint64_t BodyBytes(const httplib::Response& response) {
  return streamedBytes ? *streamedBytes : response.body.size();
}

// The library's default binds with SO_REUSEPORT: two services could share a
// port unnoticed, and a restart would wait for the old connections' TIME_WAIT.
// Accepted sockets take over TCP_NODELAY, so a response written in pieces
// never waits for the client's delayed acknowledgement.
void ListeningSocketOptions(int socket) {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

std::string Peer(const httplib::Request& request) {
  return request.remote_addr + ":" + std::to_string(request.remote_port);
}

void OpenOnHandshake(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  auto* limits = static_cast<ConnectionLimits*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (limits) limits->Open(SSL_get_fd(ssl));
}

// The library runs each accepted connection as one task from accept to
// close, so the end of a task is the end of its connection.
class ConnectionTasks : public httplib::TaskQueue {
 public:
  ConnectionTasks(std::size_t workers, ConnectionLimits& limits)
      : pool_(workers), limits_(limits) {}
  void enqueue(std::function<void()> serve) override {
    pool_.enqueue([this, serve = std::move(serve)] {
      serve();
      limits_.Close();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  ConnectionLimits& limits_;
};

}  // namespace

bool HttpsFront::Open(const HttpsSetup& setup, ServiceCore& core,
                      const std::filesystem::path& filesDir, std::unique_ptr<HttpsFront>* out,
                      std::string* error) {
  std::unique_ptr<HttpsFront> front(new HttpsFront(setup, core, filesDir));
  if (!front->server_.is_valid()) {
    return Fail(error, "cannot use the TLS certificate " + setup.certFile.string() +
                           " with the key " + setup.keyFile.string());
  }
  front->SetUpConnections();
  front->Route();
  if (!front->Bind(error)) return false;
  *out = std::move(front);
  return true;
}

HttpsFront::HttpsFront(const HttpsSetup& setup, ServiceCore& core,
                       const std::filesystem::path& filesDir)
    : setup_(setup),
      core_(core),
      area_(filesDir),
      limits_(setup.receiveLimit, setup.connectionCaps),
      server_(setup.certFile.c_str(), setup.keyFile.c_str()) {}

void HttpsFront::SetUpConnections() {
  server_.new_task_queue = [this] { return new ConnectionTasks(kWorkers, limits_); };
  server_.set_socket_options([this](int socket) {
    ListeningSocketOptions(socket);
    listeningSocket_ = socket;
  });
  server_.set_tcp_nodelay(true);
  server_.set_read_timeout(kReadTimeout);
  server_.set_keep_alive_timeout(kIdleTimeout.count());
  SSL_CTX* context = server_.ssl_context();
  // Forward secrecy and authenticated encryption only; TLS 1.3 has nothing else.
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(context, kTls12Ciphers);
  SSL_CTX_set_app_data(context, &limits_);
  SSL_CTX_set_info_callback(context, OpenOnHandshake);
}

void HttpsFront::Route() {
  server_.set_payload_max_length(core_.MaxPostBytes());
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    requestDetail.clear();
    streamedBytes.reset();
    // A post's body is still to come; its handler disarms after reading it.
    if (request.method != "POST") limits_.Disarm(Peer(request));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.Post(
      std::string(protocol::kScriptPath),
      [this](const httplib::Request& request, httplib::Response& response,
             const httplib::ContentReader& content) { AnswerScript(request, response, content); });
  server_.Get(std::string(protocol::kFileAreaPrefix) + "(.+)",
              [this](const httplib::Request& request, httplib::Response& response) {
                AnswerFile(request, response);
              });
  // Whatever goes wrong before a handler runs, a request of the script still
  // gets an envelope the client can show.
  server_.set_error_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (response.status != 404) CloseAfterAnswer(response);
    if (request.path != protocol::kScriptPath || !response.body.empty()) return;
    SendEnvelope(response, core_.AnswerPost(response.status == 413 ? PostRead::kTooLarge
                                                                   : PostRead::kMalformed));
  });
  server_.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    // The next request on a kept-alive connection has its own time.
    limits_.Rearm(Peer(request));
    WriteLogLine(FormatLogLine(std::chrono::system_clock::now(), request.method, request.path,
                               response.status, BodyBytes(response), requestDetail));
    CloseIfAnnounced(request, response);
    // A request the library refuses before routing sets no detail of its own.
    requestDetail.clear();
    streamedBytes.reset();
  });
}

void HttpsFront::AnswerScript(const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& content) {
  std::string body;
  const bool complete = content([&](const char* data, std::size_t length) {
    body.append(data, length);
    return body.size() <= core_.MaxPostBytes();
  });
  limits_.Disarm(Peer(request));
  if (!complete) CloseAfterAnswer(response);
  response.status = 200;
  SendEnvelope(response, core_.AnswerPost(complete ? PostRead::kWhole : PostRead::kTooLarge, body));
}

void HttpsFront::AnswerFile(const httplib::Request& request, httplib::Response& response) {
  const auto file = area_.Resolve(request.matches[1].str());
  if (file && StreamFile(*file, response)) return;
  requestDetail = file ? "file unreadable" : "no such file in the area";
  response.status = 404;
  response.set_content("Not found\n", "text/plain; charset=utf-8");
}

bool HttpsFront::Bind(std::string* error) {
  const std::string& address = setup_.listenAddress;
  port_ = setup_.port == 0 ? server_.bind_to_any_port(address)
                           : (server_.bind_to_port(address, setup_.port) ? setup_.port : -1);
  if (port_ <= 0) {
    return Fail(error, "cannot listen on " + address + " port " + std::to_string(setup_.port));
  }
  // The library listens with a backlog of 5: a burst of new connections
  // would see SYNs dropped and retried a second later. Listening again only
  // raises the backlog.
  ::listen(listeningSocket_, SOMAXCONN);
  return true;
}

std::string HttpsFront::Where() const {
  return "https://" + setup_.listenAddress + ":" + std::to_string(port_);
}

bool HttpsFront::Serve() { return server_.listen_after_bind(); }

bool HttpsFront::Running() const { return server_.is_running(); }

void HttpsFront::Stop() { server_.stop(); }

}  // namespace morvesk::service
