#include "tests/support/fastcgi_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace morvesk::test {
namespace {

enum RecordType : std::uint8_t {
  kEndRequest = 3,
  kStdout = 6,
};
constexpr std::size_t kMostContent = 65535;
constexpr int kPatienceMs = 30000;  // only a guard against a responder that never answers

// A stream's content in records, then its empty end record when ended.
std::string Stream(std::uint8_t type, std::string_view content, bool ended) {
  std::string records;
  for (std::size_t at = 0; at < content.size(); at += kMostContent) {
    records += FastCgiRecord(type, content.substr(at, kMostContent));
  }
  return ended ? records + FastCgiRecord(type, "") : records;
}

std::string PairLength(std::size_t length) {
  if (length < 128) return std::string(1, static_cast<char>(length));
  return {static_cast<char>(0x80 | (length >> 24)), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Appends what arrives to *received; false on the end of the connection,
// an error or silence past patience.
bool Receive(int fd, std::string* received) {
  pollfd wait{fd, POLLIN, 0};
  if (::poll(&wait, 1, kPatienceMs) != 1) return false;
  char piece[16384];
  const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
  if (got <= 0) return false;
  received->append(piece, static_cast<std::size_t>(got));
  return true;
}

// The standard output of the records in bytes once an end record is among
// them; nullopt while they are incomplete.
std::optional<std::string> StdoutOfEndedRequest(std::string_view bytes) {
  std::string out;
  while (bytes.size() >= 8) {
    const auto type = static_cast<std::uint8_t>(bytes[1]);
    const std::size_t length =
        (static_cast<std::uint8_t>(bytes[4]) << 8) | static_cast<std::uint8_t>(bytes[5]);
    const std::size_t whole = 8 + length + static_cast<std::uint8_t>(bytes[6]);
    if (bytes.size() < whole) break;
    if (type == kStdout) out.append(bytes.substr(8, length));
    if (type == kEndRequest) return out;
    bytes.remove_prefix(whole);
  }
  return std::nullopt;
}

}  // namespace

std::string FastCgiRecord(std::uint8_t type, std::string_view content, std::uint16_t id,
                          std::uint8_t version) {
  const auto length = static_cast<std::uint16_t>(content.size());
  std::string record = {static_cast<char>(version),
                        static_cast<char>(type),
                        static_cast<char>(id >> 8),
                        static_cast<char>(id & 0xff),
                        static_cast<char>(length >> 8),
                        static_cast<char>(length & 0xff),
                        0,
                        0};
  return record + std::string(content);
}

std::string FastCgiBegin(std::uint16_t role) {
  return {static_cast<char>(role >> 8), static_cast<char>(role & 0xff), 0, 0, 0, 0, 0, 0};
}

std::string FastCgiPairs(const FastCgiParams& params) {
  std::string pairs;
  for (const auto& [name, value] : params) {
    pairs += PairLength(name.size()) + PairLength(value.size()) + name + value;
  }
  return pairs;
}

std::string FastCgiRecords(const FastCgiParams& params, std::string_view body, bool endBody) {
  return FastCgiRecord(kFastCgiBeginRequest, FastCgiBegin()) +
         Stream(kFastCgiParams, FastCgiPairs(params), true) + Stream(kFastCgiStdin, body, endBody);
}

int FastCgiConnect(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

std::optional<std::string> FastCgiRequest(const std::filesystem::path& socket,
                                          const FastCgiParams& params, std::string_view body,
                                          bool endBody) {
  const int fd = FastCgiConnect(socket);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> reply;
  std::string received;
  if (SendAll(fd, FastCgiRecords(params, body, endBody))) {
    while (!(reply = StdoutOfEndedRequest(received)) && Receive(fd, &received)) {
    }
  }
  ::close(fd);
  return reply;
}

}  // namespace morvesk::test
