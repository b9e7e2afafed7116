#include "publisher/service/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace morvesk::service {
namespace {

constexpr std::size_t kMethodShown = 16;
constexpr std::size_t kPathShown = 512;

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7e && c != '\\') {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out;
}

// At most limit bytes of text, escaped; "..." tells that more was cut off.
std::string Shown(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return Printable(text);
  return Printable(text.substr(0, limit)) + "...";
}

std::string UtcTime(std::chrono::system_clock::time_point time) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis % 1000));
  return text;
}

}  // namespace

std::string FormatLogLine(std::chrono::system_clock::time_point time, std::string_view method,
                          std::string_view path, int status, std::uint64_t bytes,
                          std::string_view outcome) {
  std::string line = UtcTime(time) + ' ' + Shown(method, kMethodShown) + ' ' +
                     Shown(path, kPathShown) + ' ' + std::to_string(status) + ' ' +
                     std::to_string(bytes);
  if (!outcome.empty()) line += ' ' + std::string(outcome);
  return line;
}

std::string FormatEventLine(std::chrono::system_clock::time_point time, std::string_view what) {
  return UtcTime(time) + ' ' + std::string(what);
}

void WriteLogLine(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace morvesk::service
