#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/platform/console.h"
#include "common/text/text.h"

namespace morvesk::platform {

namespace {

void WriteRaw(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void StripLineEnd(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

void WritePrompt(std::string_view text) {
  WriteRaw(text);
  std::fflush(stdout);
}

void WriteLine(std::string_view text) {
  WriteRaw(text);
  WriteRaw("\n");
  std::fflush(stdout);
}

std::optional<std::string> ReadLine() {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  const ssize_t length = getline(&buffer, &capacity, stdin);
  if (length < 0) {
    std::free(buffer);
    return std::nullopt;
  }
  std::string line(buffer, static_cast<std::size_t>(length));
  std::free(buffer);
  StripLineEnd(line);
  return line;
}

bool OutputIsConsole() { return isatty(STDOUT_FILENO) == 1; }

std::optional<std::size_t> ConsoleWidth() {
  winsize size{};
  if (!OutputIsConsole() || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
    return std::nullopt;
  return size.ws_col;
}

void ShowStatus(std::string_view text) {
  if (!OutputIsConsole()) return;
  std::u32string shown = morvesk::text::ToCodePoints(text);
  // The last column stays free: a terminal wraps once it is written.
  const std::size_t columns = ConsoleWidth().value_or(80);
  shown.resize(std::min(shown.size(), columns > 1 ? columns - 1 : 1));
  WriteRaw("\r");
  WriteRaw(morvesk::text::ToUtf8(shown));
  WritePrompt("\x1b[K");
}

void ClearStatus() {
  if (OutputIsConsole()) WritePrompt("\r\x1b[K");
}

}  // namespace morvesk::platform
