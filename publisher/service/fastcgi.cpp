#include "publisher/service/fastcgi.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "common/protocol/words.h"
#include "common/util/failure.h"
#include "publisher/command_line/system_group.h"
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
// How long the rest of a body refused as too large is read after the reply,
// so closing with it unread does not reset the reply before nginx has it.
constexpr auto kDrainLimit = std::chrono::seconds(1);
constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// What a route answers; the front adds the HTTP head and the records.
struct Answer {
  int status;
  std::string_view statusText;
  std::string_view contentType;
  std::string body;
  std::string detail;  // for the log line
};

Answer AnswerScript(ServiceCore& core, const fastcgi::Request& request, PostRead read) {
  Reply reply = core.AnswerPost(read, request.body);
  return Answer{200, "OK", kEnvelopeType, Envelope(reply.value), std::move(reply.detail)};
}

// The balancer's check, through nginx: a machine whose instances cannot
// serve a run leaves the balancer.
Answer AnswerHealth(ServiceCore& core, const fastcgi::Request&, PostRead) {
  std::string why;
  if (core.CanServeRun(&why)) return Answer{200, "OK", kTextType, "ok\n", "can serve"};
  // The reason names local paths: it goes to the log, not to the client.
  return Answer{503, "Service Unavailable", kTextType, "unavailable\n", "cannot serve: " + why};
}

// A scrape: every post counted so far, and the state a run would meet now.
Answer AnswerMetrics(ServiceCore& core, const fastcgi::Request&, PostRead) {
  std::string text, error;
  if (core.MetricsText(&text, &error)) {
    return Answer{200, "OK", kMetricsContentType, std::move(text), "scraped"};
  }
  return Answer{500, "Internal Server Error", kTextType, "no metrics\n", std::move(error)};
}

// When answering threw (memory running out), each route fails in its own
// terms: the program reads an envelope, and the balancer must never take a
// failed check for a healthy machine.
Answer ScriptFailed() {
  return Answer{200, "OK", kEnvelopeType, Envelope(messages::kInternal), "internal error"};
}
Answer HealthFailed() {
  return Answer{503, "Service Unavailable", kTextType, "unavailable\n", "internal error"};
}
Answer MetricsFailed() {
  return Answer{500, "Internal Server Error", kTextType, "no metrics\n", "internal error"};
}

struct Route {
  std::string_view method;
  std::string_view path;
  Answer (*answer)(ServiceCore& core, const fastcgi::Request& request, PostRead read);
  Answer (*failed)();
  // Asked every second or so by machines: logged when its status changes.
  bool quiet;
};

constexpr Route kRoutes[] = {
    {"POST", protocol::kScriptPath, &AnswerScript, &ScriptFailed, false},
    {"GET", kHealthPath, &AnswerHealth, &HealthFailed, true},
    {"GET", kMetricsPath, &AnswerMetrics, &MetricsFailed, true},
};

const Route* RouteOf(std::string_view method, std::string_view path, bool* pathKnown) {
  *pathKnown = false;
  for (const Route& route : kRoutes) {
    if (route.path != path) continue;
    *pathKnown = true;
    if (route.method == method) return &route;
  }
  return nullptr;
}

Answer Refusal(bool pathKnown) {
  if (pathKnown) return Answer{405, "Method Not Allowed", kTextType, "Not allowed\n", ""};
  return Answer{404, "Not Found", kTextType, "Not found\n", ""};
}

// Nothing thrown while answering (memory running out) may end the thread.
Answer Answered(const Route& route, ServiceCore& core, const fastcgi::Request& request,
                PostRead read) {
  try {
    return route.answer(core, request, read);
  } catch (...) {
    return route.failed();
  }
}

std::string HttpReply(const Answer& answer) {
  std::string reply = "Status: " + std::to_string(answer.status) + ' ';
  reply += answer.statusText;
  reply += "\r\nContent-Type: ";
  reply += answer.contentType;
  reply += "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
  reply += answer.body;
  return reply;
}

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
  return true;
}

// Bound and open to its owner and group before it listens, so nobody else
// can ever connect.
bool ListenOn(const std::string& path, gid_t group, const std::string& groupName, int* listening,
              std::string* error) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(error, "cannot make a socket: " + ErrnoText());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  std::string failed;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failed = "cannot listen on " + path + ": " + ErrnoText();
    ::close(fd);
    return Fail(error, failed);
  }
  if (::chown(path.c_str(), static_cast<uid_t>(-1), group) != 0) {
    failed = "cannot give " + path + " to the group " + groupName + ": " + ErrnoText() +
             " (the instance's user must be a member of it)";
  } else if (::chmod(path.c_str(), 0660) != 0) {
    failed = "cannot set the mode of " + path + ": " + ErrnoText();
  } else if (::listen(fd, SOMAXCONN) != 0) {
    failed = "cannot listen on " + path + ": " + ErrnoText();
  }
  if (failed.empty()) {
    *listening = fd;
    return true;
  }
  ::close(fd);
  ::unlink(path.c_str());
  return Fail(error, failed);
}

// Reads what is left of a refused body until nginx ends its side.
void Drain(int connection, const StopSignal& stop) {
  ::shutdown(connection, SHUT_WR);
  const Deadline end = std::chrono::steady_clock::now() + kDrainLimit;
  std::string ignored;
  while (ReceiveSome(connection, kReadPiece, stop, end, &ignored) == Transfer::kDone) {
  }
}

}  // namespace

bool FastCgiFront::Open(const FastCgiSetup& setup, ServiceCore& core,
                        std::unique_ptr<FastCgiFront>* front, std::string* error) {
  const std::string path = setup.socket.string();
  gid_t group = 0;
  std::unique_ptr<StopSignal> stop;
  int listening = -1;
  if (!UsableSocketPath(path, error) ||
      !command_line::SystemGroupId(setup.socketGroup, &group, error) ||
      !StopSignal::Open(&stop, error) || !RemoveStaleSocket(path, error) ||
      !ListenOn(path, group, setup.socketGroup, &listening, error)) {
    return false;
  }
  front->reset(new FastCgiFront(setup, core, listening, std::move(stop)));
  return true;
}

FastCgiFront::FastCgiFront(const FastCgiSetup& setup, ServiceCore& core, int listening,
                           std::unique_ptr<StopSignal> stop)
    : setup_(setup),
      caps_{.bodyBytes = core.MaxPostBytes()},
      core_(core),
      listening_(listening),
      stop_(std::move(stop)) {}

FastCgiFront::~FastCgiFront() {
  ::close(listening_);
  ::unlink(setup_.socket.c_str());
}

bool FastCgiFront::Serve() {
  std::vector<std::thread> threads;
  running_ = true;
  try {
    for (std::size_t i = 0; i < setup_.threads; ++i) {
      threads.emplace_back([this] { AnswerConnections(); });
    }
  } catch (const std::system_error&) {
    // No thread more to be had: those started serve.
  }
  for (std::thread& thread : threads) thread.join();
  running_ = false;
  return !threads.empty();
}

void FastCgiFront::Stop() {
  stop_->Raise();
  // Wakes every thread waiting in accept; an accept after it fails at once.
  ::shutdown(listening_, SHUT_RDWR);
}

void FastCgiFront::AnswerConnections() {
  while (!stop_->Raised()) {
    // A blocking accept: the kernel wakes one waiting thread per connection.
    const int connection = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection >= 0) {
      try {
        AnswerConnection(connection);
      } catch (...) {
        // Memory ran out: the connection closes unanswered, and nginx asks
        // another instance.
      }
      ::close(connection);
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // A want of descriptors would make the loop spin.
      WaitFor(stop_->Fd(), POLLIN, *stop_, std::chrono::steady_clock::now() + kAcceptRetry);
    }
  }
}

void FastCgiFront::AnswerConnection(int connection) {
  fastcgi::RequestReader reader(caps_);
  std::string why;
  const fastcgi::Progress progress = ReadRequest(connection, &reader, &why);
  const auto now = std::chrono::system_clock::now();
  if (progress == fastcgi::Progress::kRefused) {
    if (!why.empty()) WriteLogLine(FormatEventLine(now, "fastcgi request dropped: " + why));
    return;
  }
  const fastcgi::Request& request = reader.Got();
  const std::string_view method = request.Param("REQUEST_METHOD");
  const std::string_view path = request.Param("SCRIPT_NAME");
  bool pathKnown = false;
  const Route* route = RouteOf(method, path, &pathKnown);
  const PostRead read =
      progress == fastcgi::Progress::kWhole ? PostRead::kWhole : PostRead::kTooLarge;
  const Answer answer = route ? Answered(*route, core_, request, read) : Refusal(pathKnown);
  if (!(route && route->quiet) || ChangedSinceLogged(path, answer.status)) {
    WriteLogLine(
        FormatLogLine(now, method, path, answer.status, answer.body.size(), answer.detail));
  }
  const Deadline replyEnd = std::chrono::steady_clock::now() + setup_.requestLimit;
  const Transfer sent =
      SendAll(connection, fastcgi::ReplyRecords(request.id, HttpReply(answer)), *stop_, replyEnd);
  if (sent == Transfer::kDone && progress == fastcgi::Progress::kBodyTooLarge) {
    Drain(connection, *stop_);
  }
}

fastcgi::Progress FastCgiFront::ReadRequest(int connection, fastcgi::RequestReader* reader,
                                            std::string* why) const {
  const Deadline end = std::chrono::steady_clock::now() + setup_.requestLimit;
  std::string piece;
  fastcgi::Progress progress = fastcgi::Progress::kMore;
  while (progress == fastcgi::Progress::kMore) {
    switch (ReceiveSome(connection, kReadPiece, *stop_, end, &piece)) {
      case Transfer::kDone:
        progress = reader->Take(piece, why);
        break;
      case Transfer::kTimedOut:
        *why = "not whole within " + std::to_string(setup_.requestLimit.count()) + " s";
        return fastcgi::Progress::kRefused;
      case Transfer::kClosed:
        // A peer that only looked whether something listens sent nothing.
        if (reader->Started()) *why = "closed before the request was whole";
        return fastcgi::Progress::kRefused;
      case Transfer::kStopped:
        return fastcgi::Progress::kRefused;
    }
  }
  return progress;
}

bool FastCgiFront::ChangedSinceLogged(std::string_view path, int status) {
  std::lock_guard lock(loggedMutex_);
  const auto found = loggedStatus_.find(path);
  if (found != loggedStatus_.end() && found->second == status) return false;
  loggedStatus_.insert_or_assign(std::string(path), status);
  return true;
}

}  // namespace morvesk::service
