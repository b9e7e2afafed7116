// Waits on a peer that end at a deadline, or at once when a front stops:
// no wait of a front's thread may outlast either, so a peer that sends
// nothing, or reads nothing, holds a thread for a bounded time and never
// keeps the process from ending.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace morvesk::service {

using Deadline = std::chrono::steady_clock::time_point;

// Raised once, seen by every wait of every thread from then on.
class StopSignal {
 public:
  static bool Open(std::unique_ptr<StopSignal>* signal, std::string* error);
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Safe from any thread.
  void Raise();
  bool Raised() const;
  // Readable once raised, for poll.
  int Fd() const { return fd_; }

 private:
  explicit StopSignal(int fd) : fd_(fd) {}
  const int fd_;
  std::atomic<bool> raised_ = false;
};

enum class Waited {
  kReady,     // fd has the events asked for (or an error or hang-up to read)
  kTimedOut,  // the deadline passed first
  kStopped,   // the stop was raised first
};

// Waits until fd has events (POLLIN, POLLOUT), the deadline passes or stop
// is raised.
Waited WaitFor(int fd, short events, const StopSignal& stop, Deadline deadline);

// What came of reading or writing a non-blocking socket under a deadline.
enum class Transfer { kDone, kClosed, kTimedOut, kStopped };

// Up to capacity bytes that arrived on fd, into *got (emptied first); kClosed
// at the end of the stream or an error.
Transfer ReceiveSome(int fd, std::size_t capacity, const StopSignal& stop, Deadline deadline,
                     std::string* got);

// All of bytes to fd: in one write whenever the socket's buffer takes them;
// kClosed when the peer is gone.
Transfer SendAll(int fd, std::string_view bytes, const StopSignal& stop, Deadline deadline);

}  // namespace morvesk::service
