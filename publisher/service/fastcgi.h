// The front end nginx speaks to in production: FastCGI on a Unix socket.
// A few threads each take one request at a time off the shared socket; only
// a POST of the script is answered, by the protocol. A reply that fits the
// library's 8 KiB buffer (a query key, the confirmation) leaves in one write,
// so a request that meets a dying instance is answered whole or not at all,
// and then nginx passes it to another. A longer one (the enciphered list)
// leaves in 8 KiB writes one straight after the other.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "publisher/service/protocol.h"

namespace morvesk::service {

struct FastCgiSetup {
  std::filesystem::path socket;  // made here; any local user may connect, as to a loopback port
  // Requests answered at once, a thread each; too many threads cost CPU
  // time per post without answering more.
  std::size_t threads = 4;
};

class FastCgiFront {
 public:
  // Listens on setup.socket, replacing a socket file nothing answers on any
  // more; fails when something still answers there or the path is not a
  // socket. Bodies over maxRequestBytes are refused unread (the service's
  // own cap). protocol must outlive the front.
  static bool Open(const FastCgiSetup& setup, Protocol& protocol, std::size_t maxRequestBytes,
                   std::unique_ptr<FastCgiFront>* front, std::string* error);
  // Removes the socket file.
  ~FastCgiFront();
  FastCgiFront(const FastCgiFront&) = delete;
  FastCgiFront& operator=(const FastCgiFront&) = delete;

  // Answers requests on its threads until Stop; false when it could start
  // no thread at all.
  bool Serve();
  // True while Serve answers requests.
  bool Running() const { return running_; }
  // Ends Serve from any thread: no new request is taken, those begun are answered.
  void Stop();

 private:
  FastCgiFront(const FastCgiSetup& setup, Protocol& protocol, std::size_t maxRequestBytes,
               int listening);
  void AnswerRequests();

  const FastCgiSetup setup_;
  Protocol& protocol_;
  const std::size_t maxRequestBytes_;
  const int listening_;
  std::atomic<bool> running_ = false;
  std::atomic<bool> stopping_ = false;
};

}  // namespace morvesk::service
