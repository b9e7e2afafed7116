// Windows error codes in words, for the details of the _win implementations
// (diagnostics and tests, never the user's console).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/text/text.h"

namespace morvesk::platform {

// The system's own wording (in the language of the user's Windows) and the
// code; module names the DLL whose message table holds the code (WinHTTP's
// codes live in winhttp.dll), nullptr for system codes. Some texts name
// their subject as %1 ("%1 is not a valid Win32 application"); subject
// takes its place.
inline std::string WindowsErrorText(DWORD code, HMODULE module = nullptr,
                                    std::wstring_view subject = L"") {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_FROM_SYSTEM |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring words = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                            words.back() == L' ' || words.back() == L'.')) {
    words.pop_back();
  }
  if (const std::size_t at = words.find(L"%1"); at != std::wstring::npos)
    words.replace(at, 2, subject);
  const std::string number = "(code " + std::to_string(code) + ")";
  if (words.empty()) return "Windows error " + number;
  return morvesk::text::FromWide(words) + " " + number;
}

}  // namespace morvesk::platform
