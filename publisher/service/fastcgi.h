// The front nginx speaks to in production: FastCGI on a Unix socket, one
// request per connection (fastcgi_records.h). A few threads each take one
// connection at a time off the shared socket and answer it by its route:
// the script's posts from the core; the health check, which the balancer
// reaches through nginx and which an instance answers only when it could
// serve a run; and the instance's figures for Prometheus, which nginx passes
// on from its admin listener alone.
//
// Every wait on nginx has an end: a whole request must arrive within the
// request limit and its reply leave within as long again, and a stop ends
// every wait at once. The reply leaves in one write whenever the socket
// takes it, so a request that meets a dying instance is answered whole or
// not at all, and then nginx passes it to another.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "publisher/service/core.h"
#include "publisher/service/fastcgi_records.h"
#include "publisher/service/front.h"
#include "publisher/service/waits.h"

namespace morvesk::service {

// The path of the health check.
inline constexpr std::string_view kHealthPath = "/morvesk/health";
// The path of a scrape, whichever admin path nginx took it from.
inline constexpr std::string_view kMetricsPath = "/morvesk/metrics";

struct FastCgiSetup {
  // Made here, mode 0660: only the instance's user and socketGroup (nginx's
  // workers') may connect.
  std::filesystem::path socket;
  std::string socketGroup;  // empty: the instance's own group
  // Requests answered at once, a thread each; too many threads cost CPU
  // time per post without answering more.
  std::size_t threads = 4;
  // For a whole request to arrive (nginx gives a client as long for a body),
  // and again for its reply to leave.
  std::chrono::seconds requestLimit{10};
};

class FastCgiFront final : public Front {
 public:
  // Listens on setup.socket, replacing a socket file nothing answers on any
  // more; fails when something still answers there, the path is not a
  // socket, or the socket cannot be given to setup.socketGroup. Bodies over
  // the core's MaxPostBytes are refused unread. core must outlive the front.
  static bool Open(const FastCgiSetup& setup, ServiceCore& core,
                   std::unique_ptr<FastCgiFront>* front, std::string* error);
  // Removes the socket file.
  ~FastCgiFront() override;
  FastCgiFront(const FastCgiFront&) = delete;
  FastCgiFront& operator=(const FastCgiFront&) = delete;

  std::string Where() const override { return "fastcgi:" + setup_.socket.string(); }
  // Answers requests on its threads until Stop; false when it could start
  // no thread at all.
  bool Serve() override;
  bool Running() const override { return running_; }
  // Every thread ends at once: a request still arriving is dropped, and a
  // reply leaves only as far as the socket takes it without waiting.
  void Stop() override;

 private:
  FastCgiFront(const FastCgiSetup& setup, ServiceCore& core, int listening,
               std::unique_ptr<StopSignal> stop);
  void AnswerConnections();
  void AnswerConnection(int connection);
  fastcgi::Progress ReadRequest(int connection, fastcgi::RequestReader* reader,
                                std::string* why) const;
  bool ChangedSinceLogged(std::string_view path, int status);

  const FastCgiSetup setup_;
  const fastcgi::RequestCaps caps_;
  ServiceCore& core_;
  const int listening_;
  const std::unique_ptr<StopSignal> stop_;
  std::atomic<bool> running_ = false;
  std::mutex loggedMutex_;
  std::map<std::string, int, std::less<>> loggedStatus_;  // of the quiet routes
};

}  // namespace morvesk::service
