#include "tests/support/fleet_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "common/text/ascii.h"

namespace morvesk::test {
namespace {

constexpr std::size_t kSegmentBytes = 70000;  // above the checks' 64 KiB goal

// How each header form is written, and the headers it asks for: each its
// own values, so that a header taken from the wrong place shows.
struct HeaderForm {
  const char* kind;
  const char* attributes;  // on the #EXTINF line
  const char* options;     // lines between #EXTINF and the address
  const char* afterBar;    // the address's own headers, after a "|"
  std::map<std::string, std::string> headers;
};

const std::vector<HeaderForm>& HeaderForms() {
  static const std::vector<HeaderForm> forms = {
      {"ua",
       "",
       "#EXTVLCOPT:http-user-agent=FleetPlayer/1.0\n",
       "",
       {{"user-agent", "FleetPlayer/1.0"}}},
      {"referer",
       " referrer=\"http://portal.example/watch\"",
       "",
       "",
       {{"referer", "http://portal.example/watch"}}},
      {"vlcopt",
       "",
       "#EXTVLCOPT:http-user-agent=\"Fleet Player/2.0 (quoted)\"\n"
       "#EXTVLCOPT:http-referrer=http://portal.example/vlc\n",
       "",
       {{"user-agent", "Fleet Player/2.0 (quoted)"}, {"referer", "http://portal.example/vlc"}}},
      {"attrs",
       " http-user-agent=\"Fleet Player/3.0\" http-referrer=\"http://portal.example/a\"",
       "",
       "",
       {{"user-agent", "Fleet Player/3.0"}, {"referer", "http://portal.example/a"}}},
      {"pipe",
       "",
       "",
       "user-agent=Fleet%20Player%2F4.0&REFERER=http%3A%2F%2Fportal.example%2Fp%3Fa%3D1%26b%3D2"
       "&X-Fleet-Token=t%3D4",
       {{"user-agent", "Fleet Player/4.0"},
        {"referer", "http://portal.example/p?a=1&b=2"},
        {"x-fleet-token", "t=4"}}},
      {"piperaw",
       "",
       "",
       "User-Agent=FleetPlayer/5.0&Origin=http://portal.example",
       {{"user-agent", "FleetPlayer/5.0"}, {"origin", "http://portal.example"}}},
      {"kodi",
       "",
       "#KODIPROP:inputstream.adaptive.stream_headers=User-Agent=Fleet%20Player%2F6.0"
       "&Referer=http%3A%2F%2Fportal.example%2Fk&Cookie=fleet%3D6\n",
       "",
       {{"user-agent", "Fleet Player/6.0"},
        {"referer", "http://portal.example/k"},
        {"cookie", "fleet=6"}}},
  };
  return forms;
}

const HeaderForm* FormOf(const std::string& kind) {
  for (const auto& form : HeaderForms()) {
    if (kind == form.kind) return &form;
  }
  return nullptr;
}

std::map<std::string, std::string> Headers(const std::string& head) {
  std::map<std::string, std::string> headers;
  for (auto at = head.find("\r\n"); at != std::string::npos;) {
    const auto end = head.find("\r\n", at + 2);
    const auto line = head.substr(at + 2, end == std::string::npos ? end : end - at - 2);
    at = end;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto start = std::min(line.find_first_not_of(' ', colon + 1), line.size());
    headers[text::AsciiLower(line.substr(0, colon))] = line.substr(start);
  }
  return headers;
}

FleetRequest Parse(const std::string& head) {
  const auto space = head.find(' ');
  const auto end = head.find(' ', space + 1);
  FleetRequest request{head.substr(space + 1, end - space - 1), "", "", Headers(head)};
  const auto valueOf = [&request](const char* name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
  };
  request.userAgent = valueOf("user-agent");
  request.referer = valueOf("referer");
  return request;
}

bool HasOwnHeaders(const std::string& kind, const FleetRequest& request) {
  for (const auto& [name, value] : FleetOwnHeaders(kind)) {
    const auto given = request.headers.find(name);
    if (given == request.headers.end() || given->second != value) return false;
  }
  return true;
}

std::string Reply(int status, const std::string& type, const std::string& body,
                  const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " Fleet\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

std::string Status(int status) {
  return Reply(status, "text/plain", "fleet " + std::to_string(status) + "\n");
}

std::string Redirect(const std::string& to) {
  return Reply(302, "text/plain", "", "Location: " + to + "\r\n");
}

std::string Playlist(const std::string& body) {
  return Reply(200, "application/vnd.apple.mpegurl", body);
}

// Without the end tag the list reads as live, and HLS players start at least three target
// durations from the end: 30 - 18 = 12 seconds in, which is segment 3, the one HlsChain, Hops and
// HlsMedia serve for live lists.
std::string MediaList(const std::string& prefix, bool endList) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n";
  for (int i = 1; i <= 5; ++i)
    text += "#EXTINF:6.0,\n" + prefix + std::to_string(i) + (prefix == "chunk" ? "" : ".ts") + "\n";
  return text + (endList ? "#EXT-X-ENDLIST\n" : "");
}

// The "hd" and "sd" kinds name their variants' resolutions; the others give
// only bandwidths.
std::string Master(const std::string& variant, const std::string& kind) {
  std::string low = "BANDWIDTH=800000", high = "BANDWIDTH=1600000";
  if (kind == "hd") {
    low = "BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS=\"avc1.64001f,mp4a.40.2\"";
    high = "CODECS=\"avc1.640028,mp4a.40.2\",RESOLUTION=1920x1080,BANDWIDTH=6000000";
  } else if (kind == "sd") {
    low = "BANDWIDTH=900000,RESOLUTION=640x360";
    high = "BANDWIDTH=1800000,RESOLUTION=720x576";
  }
  return "#EXTM3U\n#EXT-X-STREAM-INF:" + low + "\n" + variant + "\n#EXT-X-STREAM-INF:" + high +
         "\nhigh/index.m3u8\n";
}

}  // namespace

const std::vector<FleetKind>& FleetKinds() {
  static const std::vector<FleetKind> kinds = {
      {"master", "alive", 3},    {"abspath", "alive", 3},      {"media", "alive", 2},
      {"redirect", "alive", 4},  {"noext", "alive", 2},        {"ua", "alive", 3},
      {"referer", "alive", 3},   {"slow", "alive", 1},         {"flaky", "alive", 2},
      {"ts", "alive", 1},        {"audio", "alive", 1},        {"endlist", "alive", 2},
      {"404", "dead", 1},        {"410", "dead", 1},           {"html", "dead", 1},
      {"empty", "dead", 1},      {"seg404", "dead", 2},        {"var404", "dead", 2},
      {"loop", "dead", 6},       {"403", "blocked", 1},        {"451", "blocked", 1},
      {"stall", "transient", 2}, {"segstall", "transient", 4}, {"500", "transient", 2},
      {"revive", "dead", 1},     {"hops", "alive", 12},        {"vlcopt", "alive", 3},
      {"attrs", "alive", 3},     {"pipe", "alive", 3},         {"piperaw", "alive", 3},
      {"kodi", "alive", 3},      {"large", "alive", 2},
  };
  return kinds;
}

std::string FleetAddress(const std::string& kind, const std::string& id, const std::string& host,
                         int port) {
  const auto* form = FormOf(kind);
  const std::string bar = form && *form->afterBar ? std::string("|") + form->afterBar : "";
  return "http://" + host + ":" + std::to_string(port) + "/k/" + kind + "/" + id + "/" + bar;
}

std::string FleetEntry(const std::string& kind, const std::string& id, const std::string& host,
                       int port) {
  const auto* form = FormOf(kind);
  return "#EXTINF:-1 tvg-id=\"" + id + "\"" + (form ? form->attributes : "") + "," + kind + " " +
         id + "\n" + (form ? form->options : "") + FleetAddress(kind, id, host, port) + "\n";
}

std::map<std::string, std::string> FleetOwnHeaders(const std::string& kind) {
  const auto* form = FormOf(kind);
  return form ? form->headers : std::map<std::string, std::string>{};
}

class FleetServer::Impl {
 public:
  explicit Impl(FleetOptions options) : options_(std::move(options)) {
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
      startError_ = "no pipe";
      return;
    }
    listenFd_ = Listen();
    if (listenFd_ >= 0) accepter_ = std::thread([this] { AcceptLoop(); });
  }

  ~Impl() {
    // The byte is left unread, so the pipe stays readable and wakes every thread that polls it,
    // now or later.
    if (stopPipe_[1] >= 0) (void)!write(stopPipe_[1], "x", 1);
    // The accept thread goes first: once it has ended, connections_ can only fall, and reaching
    // zero is final.
    if (accepter_.joinable()) accepter_.join();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return connections_ == 0; });
    for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  std::string startError_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<FleetRequest>> requests_;
  std::map<std::string, int> inFlight_, mostInFlight_;
  std::atomic<bool> revived_{false};

 private:
  int Listen() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4096) != 0) {
      startError_ =
          "cannot listen on 0.0.0.0:" + std::to_string(options_.port) + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }

  // False when the server is stopping; otherwise true once fd is readable
  // or the time is up (readable tells which).
  bool Wait(int fd, int milliseconds, bool* readable = nullptr) {
    // With fd below 0 only the stop pipe is polled, which makes the call a sleep that a stop cuts
    // short. A timeout of -1 waits without limit.
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = poll(fds, fd >= 0 ? 2 : 1, milliseconds);
    if (ready > 0 && fds[0].revents) return false;
    if (readable) *readable = ready > 0 && fds[1].revents;
    return true;
  }

  void AcceptLoop() {
    bool readable = false;
    while (Wait(listenFd_, -1, &readable)) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      // Counted before the thread exists, so that the destructor can't see zero while a connection
      // is still to be served. The threads are detached, and this count takes the place of joining
      // them.
      ++connections_;
      std::thread([this, fd] { Serve(fd); }).detach();
    }
  }

  static std::string LocalAddress(int fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return text;
  }

  // One request head, or empty when the peer went away or the server stops.
  std::string ReadHead(int fd, std::string* buffer) {
    for (;;) {
      // Looks in the buffer before reading, as an earlier recv may have brought the next head
      // along with the last one.
      if (const auto end = buffer->find("\r\n\r\n"); end != std::string::npos) {
        auto head = buffer->substr(0, end + 2);
        buffer->erase(0, end + 4);
        return head;
      }
      bool readable = false;
      char chunk[4096];
      if (!Wait(fd, 30000, &readable) || !readable) return "";
      const auto got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0 || buffer->size() > 65536) return "";
      buffer->append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Track runs before and after Answer, so delays and held or endless answers count as in flight
  // for as long as Answer lasts.
  void Serve(int fd) {
    const auto host = LocalAddress(fd);
    std::string buffer;
    for (auto head = ReadHead(fd, &buffer); !head.empty(); head = ReadHead(fd, &buffer)) {
      const auto request = Parse(head);
      Track(host, request, +1);
      std::string reply;
      bool keep = Answer(fd, host, request, &reply);
      // Out of flight before the answer leaves: the client may send its next
      // request as soon as it has the answer, before this thread runs again.
      Track(host, request, -1);
      if (keep) keep = Send(fd, reply);
      if (!keep) break;
    }
    close(fd);
    std::lock_guard lock(mutex_);
    // Notified under the lock: the destructor can't go on and destroy idle_ until this thread has
    // let go of the mutex.
    if (--connections_ == 0) idle_.notify_all();
  }

  // Position 3 is just past "/k/". In "/k/ts/a/" the slash after the kind is at 5, so the id
  // starts at 6 and ends before 7. Without that slash, npos + 1 wraps to 0 and the id comes out
  // empty.
  static std::string IdOf(const std::string& path) {
    const auto start = path.find('/', 3) + 1;
    return path.substr(start, path.find('/', start) - start);
  }

  void Track(const std::string& host, const FleetRequest& request, int change) {
    std::lock_guard lock(mutex_);
    auto& now = inFlight_[host];
    now += change;
    mostInFlight_[host] = std::max(mostInFlight_[host], now);
    if (change > 0 && request.path.starts_with("/k/")) {
      requests_[IdOf(request.path)].push_back(request);
    }
  }

  bool Send(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Keeps the connection silent until the peer or the server gives up.
  bool Hold(int fd) {
    bool readable = false;
    char byte;
    while (Wait(fd, -1, &readable) && !(readable && recv(fd, &byte, 1, MSG_PEEK) <= 0)) {
    }
    return false;
  }

  std::string Segment(const char* type = "video/mp2t") const {
    return Reply(200, type,
                 options_.segment.empty() ? std::string(kSegmentBytes, '\x47') : options_.segment);
  }

  // No Content-Length is sent, so the body lasts until the connection closes, which is why the
  // result is false. A listener that stays gets up to 1000 chunks, 20 ms apart, so at least 20
  // seconds of stream.
  bool Endless(int fd) {
    if (!Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n")) {
      return false;
    }
    const std::string chunk = options_.audio.empty() ? std::string(16384, '\xff') : options_.audio;
    for (int i = 0; i < 1000 && Wait(-1, 20) && Send(fd, chunk); ++i) {
    }
    return false;
  }

  // *reply is the answer to send; false when the connection is done with
  // (the held and endless kinds answer on their own).
  bool Answer(int fd, const std::string& host, const FleetRequest& request, std::string* reply) {
    if (options_.delayMilliseconds > 0 && !Wait(-1, options_.delayMilliseconds)) return false;
    const auto& path = request.path;
    if (!path.starts_with("/k/")) {
      *reply = Status(404);
      return true;
    }
    const auto kindEnd = path.find('/', 3);
    const auto kind = path.substr(3, kindEnd - 3);
    const auto id = IdOf(path);
    const auto rest = path.substr(std::min(path.size(), kindEnd + id.size() + 2));
    if (kind == "stall" || (kind == "segstall" && !rest.empty())) return Hold(fd);
    if (kind == "audio") return Endless(fd);
    const bool late = kind == "slow" || (kind == "large" && rest.empty());
    if (late && !Wait(-1, options_.slowMilliseconds)) return false;
    *reply = Respond(kind, id, rest, host, request);
    return true;
  }

  std::string Respond(const std::string& kind, const std::string& id, const std::string& rest,
                      const std::string& host, const FleetRequest& request) {
    const auto here = "http://" + host + ":" + std::to_string(options_.port);
    if (FormOf(kind)) return HasOwnHeaders(kind, request) ? HlsChain(kind, id, rest) : Status(403);
    if (kind == "master" || kind == "abspath" || kind == "var404" || kind == "hd" || kind == "sd") {
      return HlsChain(kind, id, rest);
    }
    if (kind == "media" || kind == "seg404" || kind == "segstall" || kind == "noext" ||
        kind == "endlist") {
      return HlsMedia(kind, rest);
    }
    if (kind == "large") return LargeMedia(rest);
    if (kind == "redirect") {
      return Redirect("http://" + options_.otherHost + ":" + std::to_string(options_.port) +
                      "/k/master/" + id + "/");
    }
    if (kind == "toslow") {
      return Redirect("http://" + options_.otherHost + ":" + std::to_string(options_.port) +
                      "/k/slow/" + id + "/");
    }
    if (kind == "loop") return Redirect(here + "/k/loop/" + id + "/");
    if (kind == "hops") return Hops(id, rest);
    if (kind == "toloopback")
      return Redirect("http://127.0.0.1:" + std::to_string(options_.port) + "/k/ts/" + id +
                      "-inner/");
    if (kind == "toprivate")
      return Redirect("http://10.77.0.1:" + std::to_string(options_.port) + "/k/playlist/" + id +
                      "-inner/");
    if (kind == "playlist")
      return Reply(200, "audio/x-mpegurl",
                   "#EXTM3U\n#EXTINF:-1,Source " + id + "\nhttp://stream.invalid/" + id + "\n");
    if (kind == "flaky" && Requests(id) == 1) return Status(503);
    if (kind == "revive" && !revived_) return Status(404);
    if (kind == "ts" || kind == "slow" || kind == "flaky" || kind == "revive") return Segment();
    if (kind == "html")
      return Reply(200, "text/html", "<!DOCTYPE html>\n<html><body>Channel</body></html>\n");
    if (kind == "empty") return Reply(200, "video/mp2t", "");
    const int status = std::atoi(kind.c_str());
    return Status(status >= 200 ? status : 404);
  }

  std::string HlsChain(const std::string& kind, const std::string& id, const std::string& rest) {
    if (rest.empty()) {
      if (kind == "abspath") return Playlist(Master("/k/abspath/" + id + "/v/index.m3u8", kind));
      return Playlist(Master(kind == "var404" ? "missing/index.m3u8" : "v/index.m3u8", kind));
    }
    if (rest == "v/index.m3u8") return Playlist(MediaList("seg-", false));
    return rest == "v/seg-3.ts" ? Segment() : Status(404);
  }

  // Master, media list and segment, each reached after three redirects of its own.
  std::string Hops(const std::string& id, const std::string& rest) {
    const auto query = rest.find('?');
    const auto wanted = rest.substr(0, query);
    const int hop = query == std::string::npos ? 0 : std::atoi(rest.c_str() + query + 1);
    if (hop < 3) return Redirect("/k/hops/" + id + "/" + wanted + "?" + std::to_string(hop + 1));
    if (wanted.empty()) return Playlist(Master("v/index.m3u8", "hops"));
    if (wanted == "v/index.m3u8") return Playlist(MediaList("seg-", false));
    return wanted == "v/seg-3.ts" ? Segment() : Status(404);
  }

  std::string HlsMedia(const std::string& kind, const std::string& rest) {
    if (rest.empty()) {
      if (kind == "noext") return Playlist(MediaList("chunk", false));
      return Playlist(MediaList(kind == "seg404" ? "gone-" : "seg-", kind == "endlist"));
    }
    if (kind == "noext")
      return rest == "chunk3" ? Segment("application/octet-stream") : Status(404);
    // A list with the end tag plays from its start, hence segment 1. The gone- names of seg404
    // match neither and get 404.
    const auto wanted = kind == "endlist" ? "seg-1.ts" : "seg-3.ts";
    return rest == wanted ? Segment() : Status(404);
  }

  // A long live media playlist, as some sources serve: the third segment
  // from its end plays.
  std::string LargeMedia(const std::string& rest) {
    const int segments = options_.largeSegments;
    if (!rest.empty()) {
      return rest == "seg-" + std::to_string(segments - 2) + ".ts" ? Segment() : Status(404);
    }
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n";
    for (int i = 1; i <= segments; ++i) {
      text += "#EXTINF:6.000,\nseg-" + std::to_string(i) + ".ts\n";
    }
    return Playlist(text);
  }

  std::size_t Requests(const std::string& id) {
    std::lock_guard lock(mutex_);
    return requests_[id].size();
  }

  FleetOptions options_;
  int stopPipe_[2] = {-1, -1};
  int listenFd_ = -1;
  std::thread accepter_;
  int connections_ = 0;
  std::condition_variable idle_;
};

FleetServer::FleetServer(FleetOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
FleetServer::~FleetServer() = default;

// Needs no lock: startError_ is written only while Impl is being constructed.
std::string FleetServer::StartError() const { return impl_->startError_; }

std::vector<FleetRequest> FleetServer::Requests(const std::string& id) const {
  std::lock_guard lock(impl_->mutex_);
  const auto found = impl_->requests_.find(id);
  return found == impl_->requests_.end() ? std::vector<FleetRequest>{} : found->second;
}

std::map<std::string, int> FleetServer::MostInFlight() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->mostInFlight_;
}

void FleetServer::Revive() { impl_->revived_ = true; }

}  // namespace morvesk::test
