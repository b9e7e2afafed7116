#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "common/platform/console.h"
#include "common/text/text.h"

namespace morvesk::platform {
namespace {

// A handle is a console only if it answers GetConsoleMode: stdin from NUL
// also reports FILE_TYPE_CHAR without being one.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

// A console shows UTF-16 from WriteConsoleW correctly whatever its code page;
// a pipe or file gets the UTF-8 bytes unchanged (WriteFile does no newline
// translation).
void Write(std::string_view text) {
  const HANDLE handle = Output();
  if (text.empty() || handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  if (IsConsole(handle)) {
    const std::wstring wide = morvesk::text::ToWide(text);
    const wchar_t* data = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
      if (!WriteConsoleW(handle, data, piece, &written, nullptr) || written == 0) return;
      data += written;
      left -= written;
    }
    return;
  }
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 20));
    if (!WriteFile(handle, data, piece, &written, nullptr) || written == 0) return;
    data += written;
    left -= written;
  }
}

// Input arrives in chunks that need not end at a line break (a pipe may hold
// several lines, a long console line may take several reads), so whole lines
// are cut from a buffer of UTF-8 bytes.
class LineReader {
 public:
  std::optional<std::string> Next() {
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) return Take(end, end + 1);
      if (finished_ || !Fill()) break;
    }
    finished_ = true;
    // A last line without a line break still counts as a line.
    if (pending_.empty()) return std::nullopt;
    return Take(pending_.size(), pending_.size());
  }

 private:
  std::string Take(std::size_t lineEnd, std::size_t consumed) {
    std::string line = pending_.substr(0, lineEnd);
    pending_.erase(0, consumed);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  bool Fill() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
    return IsConsole(input) ? FillFromConsole(input) : FillFromFile(input);
  }

  bool FillFromFile(HANDLE input) {
    char buffer[4096];
    DWORD got = 0;
    // A broken pipe is the writer's end of input, like a read of 0 bytes.
    if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
    pending_.append(buffer, got);
    return true;
  }

  bool FillFromConsole(HANDLE input) {
    wchar_t buffer[1024];
    DWORD got = 0;
    if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr) ||
        got == 0) {
      return false;
    }
    // Ctrl+Z typed at the start of a line is the console's end of input.
    if (pending_.empty() && carry_.empty() && buffer[0] == L'\x1a') return false;
    std::wstring wide = carry_ + std::wstring(buffer, got);
    carry_.clear();
    // Keep half a surrogate pair for the next read instead of breaking it.
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) {
      carry_ = wide.back();
      wide.pop_back();
    }
    pending_ += morvesk::text::FromWide(wide);
    return true;
  }

  std::string pending_;
  std::wstring carry_;
  bool finished_ = false;
};

// Columns the status line may use without wrapping into a second line.
std::size_t StatusWidth() {
  const std::size_t columns = ConsoleWidth().value_or(80);
  return columns > 1 ? columns - 1 : 1;
}

// Characters of the status line now on the console; 0 when there is none.
std::size_t statusLength = 0;

}  // namespace

void WritePrompt(std::string_view text) { Write(text); }

void WriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  Write(line);
}

std::optional<std::string> ReadLine() {
  static LineReader reader;
  return reader.Next();
}

bool OutputIsConsole() { return IsConsole(Output()); }

std::optional<std::size_t> ConsoleWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(Output(), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<std::size_t>(columns);
}

void ShowStatus(std::string_view text) {
  if (!OutputIsConsole()) return;
  std::u32string shown = morvesk::text::ToCodePoints(text);
  shown.resize(std::min(shown.size(), StatusWidth()));
  // Blanks over whatever the previous, longer status left on the line.
  const std::size_t length = shown.size();
  if (statusLength > length) shown.append(statusLength - length, U' ');
  std::string line(1, '\r');
  line += morvesk::text::ToUtf8(shown);
  Write(line);
  statusLength = length;
}

void ClearStatus() {
  if (!OutputIsConsole() || statusLength == 0) return;
  std::string blank(statusLength + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  Write(blank);
  statusLength = 0;
}

}  // namespace morvesk::platform
