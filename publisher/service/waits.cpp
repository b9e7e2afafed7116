#include "publisher/service/waits.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "common/util/failure.h"

namespace morvesk::service {
namespace {

// Whole milliseconds until deadline for poll, rounded up so a wait never
// ends early; -1 (no end) for Deadline::max().
int MillisecondsUntil(Deadline deadline) {
  if (deadline == Deadline::max()) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() >= INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

}  // namespace

bool StopSignal::Open(std::unique_ptr<StopSignal>* signal, std::string* error) {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return failure::Fail(error, "cannot make the stop signal: " + failure::ErrnoText());
  signal->reset(new StopSignal(fd));
  return true;
}

StopSignal::~StopSignal() { ::close(fd_); }

void StopSignal::Raise() {
  raised_ = true;
  const std::uint64_t one = 1;
  // The counter only grows, and nobody reads it: it stays readable.
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

bool StopSignal::Raised() const { return raised_; }

Waited WaitFor(int fd, short events, const StopSignal& stop, Deadline deadline) {
  while (true) {
    pollfd waits[2] = {{stop.Fd(), POLLIN, 0}, {fd, events, 0}};
    const int ready = ::poll(waits, 2, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (waits[0].revents != 0) return Waited::kStopped;
    // A failed poll is a socket that cannot be waited on: let the call that
    // follows find out what is wrong with it.
    if (ready < 0 || waits[1].revents != 0) return Waited::kReady;
    if (std::chrono::steady_clock::now() >= deadline) return Waited::kTimedOut;
  }
}

namespace {

Transfer AfterWait(Waited waited) {
  return waited == Waited::kStopped ? Transfer::kStopped : Transfer::kTimedOut;
}

}  // namespace

Transfer ReceiveSome(int fd, std::size_t capacity, const StopSignal& stop, Deadline deadline,
                     std::string* got) {
  got->resize(capacity);
  while (true) {
    if (stop.Raised()) return Transfer::kStopped;
    const ssize_t received = ::recv(fd, got->data(), capacity, MSG_DONTWAIT);
    if (received > 0) {
      got->resize(static_cast<std::size_t>(received));
      return Transfer::kDone;
    }
    if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      got->clear();
      return Transfer::kClosed;
    }
    if (errno == EINTR) continue;
    const Waited waited = WaitFor(fd, POLLIN, stop, deadline);
    if (waited != Waited::kReady) {
      got->clear();
      return AfterWait(waited);
    }
  }
}

Transfer SendAll(int fd, std::string_view bytes, const StopSignal& stop, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Transfer::kClosed;
    const Waited waited = WaitFor(fd, POLLOUT, stop, deadline);
    if (waited != Waited::kReady) return AfterWait(waited);
  }
  return Transfer::kDone;
}

}  // namespace morvesk::service
