// The front nginx speaks to in production: FastCGI on a Unix socket. A few
// threads each take one request at a time off the shared socket; only a POST
// of the script is answered, by the core. A reply that fits the library's
// 8 KiB buffer (a query key, the confirmation) leaves in one write, so a
// request that meets a dying instance is answered whole or not at all, and
// then nginx passes it to another. A longer one (the enciphered list) leaves
// in 8 KiB writes one straight after the other.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "publisher/service/core.h"
#include "publisher/service/front.h"

namespace morvesk::service {

struct FastCgiSetup {
  std::filesystem::path socket;  // made here; any local user may connect, as to a loopback port
  // Requests answered at once, a thread each; too many threads cost CPU
  // time per post without answering more.
  std::size_t threads = 4;
};

class FastCgiFront final : public Front {
 public:
  // Listens on setup.socket, replacing a socket file nothing answers on any
  // more; fails when something still answers there or the path is not a
  // socket. Bodies over the core's MaxPostBytes are refused unread. core
  // must outlive the front.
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
  // No new request is taken; those begun are answered.
  void Stop() override;

 private:
  FastCgiFront(const FastCgiSetup& setup, ServiceCore& core, int listening);
  void AnswerRequests();

  const FastCgiSetup setup_;
  ServiceCore& core_;
  const int listening_;
  std::atomic<bool> running_ = false;
  std::atomic<bool> stopping_ = false;
};

}  // namespace morvesk::service
