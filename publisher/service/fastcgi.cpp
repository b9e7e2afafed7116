#include "publisher/service/fastcgi.h"

#include <fcgiapp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/protocol/words.h"
#include "common/util/failure.h"
#include "publisher/service/log.h"
#include "publisher/service/messages.h"

namespace morvesk::service {
using failure::ErrnoText;
using failure::Fail;
namespace {

// After an accept that failed for want of resources (file descriptors), so a
// thread does not spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr std::size_t kReadPiece = 16 * 1024;

struct Answer {
  int status;
  std::string_view statusText;
  std::string_view contentType;
  std::string body;
  std::string detail;  // for the log line
  bool wholeRequestRead = false;
};

// True when something accepts connections on the socket at path (or would,
// were its queue not full).
bool SomethingListens(const std::string& path) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const bool connected =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      errno == EAGAIN;
  ::close(probe);
  return connected;
}

// A socket file left by an instance that ended would make the bind fail; a
// live instance's socket, or any other file, is left alone.
bool RemoveStaleSocket(const std::string& path, std::string* error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT || Fail(error, "cannot look at " + path + ": " + ErrnoText());
  }
  if (!S_ISSOCK(info.st_mode)) return Fail(error, path + " exists and is not a socket");
  if (SomethingListens(path)) return Fail(error, "another process listens on " + path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(error, "cannot remove the old socket " + path + ": " + ErrnoText());
  }
  return true;
}

bool UsableSocketPath(const std::string& path, std::string* error) {
  if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return Fail(error, "the socket path " + path + " must have 1 to " +
                           std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes");
  }
  // The library takes "HOST:PORT" for a TCP address.
  if (path.find(':') != std::string::npos) {
    return Fail(error, "the socket path " + path + " holds a colon");
  }
  return true;
}

std::string_view Param(const FCGX_Request& request, const char* name) {
  const char* value = FCGX_GetParam(name, request.envp);
  return value ? value : "";
}

std::optional<std::size_t> ContentLength(const FCGX_Request& request) {
  const std::string_view text = Param(request, "CONTENT_LENGTH");
  std::size_t length = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

// Reads the body into *body: kTooLarge as soon as it goes over cap, the rest
// then left unread.
PostRead ReadBody(FCGX_Request& request, std::size_t cap, std::string* body) {
  const auto declared = ContentLength(request);
  if (declared && *declared > cap) return PostRead::kTooLarge;
  body->reserve(declared.value_or(0));
  char piece[kReadPiece];
  int got = 0;
  while ((got = FCGX_GetStr(piece, sizeof piece, request.in)) > 0) {
    body->append(piece, static_cast<std::size_t>(got));
    if (body->size() > cap) return PostRead::kTooLarge;
  }
  return PostRead::kWhole;
}

PostRead ReadBodyOrFail(FCGX_Request& request, std::size_t cap, std::string* body) {
  try {
    return ReadBody(request, cap, body);
  } catch (const std::bad_alloc&) {
    return PostRead::kFailed;
  }
}

Answer AnswerRequest(FCGX_Request& request, ServiceCore& core) {
  if (Param(request, "SCRIPT_NAME") != protocol::kScriptPath) {
    return Answer{404, "Not Found", "text/plain; charset=utf-8", "Not found\n", ""};
  }
  if (Param(request, "REQUEST_METHOD") != "POST") {
    return Answer{405, "Method Not Allowed", "text/plain; charset=utf-8", "Not allowed\n", ""};
  }
  std::string body;
  const PostRead read = ReadBodyOrFail(request, core.MaxPostBytes(), &body);
  Reply reply = core.AnswerPost(read, body);
  return Answer{200,
                "OK",
                kEnvelopeType,
                Envelope(reply.value),
                std::move(reply.detail),
                read == PostRead::kWhole};
}

// Nothing thrown while answering (memory running out) may end the thread.
Answer AnswerOrFail(FCGX_Request& request, ServiceCore& core) {
  try {
    return AnswerRequest(request, core);
  } catch (...) {
    return Answer{200, "OK", kEnvelopeType, Envelope(messages::kInternal), "internal error"};
  }
}

// Headers and body in one call, so that a reply that fits the library's
// buffer leaves in one write: nginx cannot pass a request to another instance
// once it has begun answering it, so an instance that dies between two writes
// would leave the client with half an answer.
void Send(FCGX_Request& request, const Answer& answer) {
  std::string reply = "Status: " + std::to_string(answer.status) + ' ';
  reply += answer.statusText;
  reply += "\r\nContent-Type: ";
  reply += answer.contentType;
  reply += "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
  reply += answer.body;
  FCGX_PutStr(reply.data(), static_cast<int>(reply.size()), request.out);
}

}  // namespace

bool FastCgiFront::Open(const FastCgiSetup& setup, ServiceCore& core,
                        std::unique_ptr<FastCgiFront>* front, std::string* error) {
  const std::string path = setup.socket.string();
  if (!UsableSocketPath(path, error) || !RemoveStaleSocket(path, error)) return false;
  if (FCGX_Init() != 0) return Fail(error, "cannot start the FastCGI library");
  const int listening = FCGX_OpenSocket(path.c_str(), SOMAXCONN);
  if (listening < 0) return Fail(error, "cannot listen on " + path + ": " + ErrnoText());
  // nginx's workers run as another user than the instance (www-data when
  // started by root); a loopback port lets every local user in just as well.
  if (::chmod(path.c_str(), 0666) != 0) {
    *error = "cannot open " + path + " to nginx: " + ErrnoText();
    ::close(listening);
    ::unlink(path.c_str());
    return false;
  }
  front->reset(new FastCgiFront(setup, core, listening));
  return true;
}

FastCgiFront::FastCgiFront(const FastCgiSetup& setup, ServiceCore& core, int listening)
    : setup_(setup), core_(core), listening_(listening) {}

FastCgiFront::~FastCgiFront() {
  ::close(listening_);
  ::unlink(setup_.socket.c_str());
}

bool FastCgiFront::Serve() {
  std::vector<std::thread> threads;
  running_ = true;
  try {
    for (std::size_t i = 0; i < setup_.threads; ++i) {
      threads.emplace_back([this] { AnswerRequests(); });
    }
  } catch (const std::system_error&) {
    // No thread more to be had: those started serve.
  }
  for (std::thread& thread : threads) thread.join();
  running_ = false;
  return !threads.empty();
}

void FastCgiFront::Stop() {
  stopping_ = true;
  // Wakes every thread waiting in accept; requests being answered end first.
  ::shutdown(listening_, SHUT_RDWR);
}

void FastCgiFront::AnswerRequests() {
  FCGX_Request request;
  if (FCGX_InitRequest(&request, listening_, 0) != 0) return;
  while (!stopping_) {
    if (FCGX_Accept_r(&request) < 0) {
      if (!stopping_) std::this_thread::sleep_for(kAcceptRetry);
      continue;
    }
    const Answer answer = AnswerOrFail(request, core_);
    Send(request, answer);
    WriteLogLine(FormatLogLine(std::chrono::system_clock::now(), Param(request, "REQUEST_METHOD"),
                               Param(request, "SCRIPT_NAME"), answer.status, answer.body.size(),
                               answer.detail));
    // Once the whole request was read nothing more comes from nginx, so the
    // connection may close at once: the library closes a detached request's
    // without shutting it down and draining it until nginx closes its end,
    // which costs CPU time on every post.
    if (answer.wholeRequestRead) FCGX_Detach(&request);
    // The reply leaves here, with the end of the request: in one write when
    // it fits the library's buffer.
    FCGX_Finish_r(&request);
  }
  FCGX_Free(&request, 1);
}

}  // namespace morvesk::service
