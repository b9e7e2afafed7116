// Put in place of wmic.exe in the throwaway prefix: answers the one command
// the program sends the way wmic does on Windows when it writes into a pipe,
// 8-bit text in the ANSI code page (here Windows-1251) with CR CR LF line
// ends, and refuses any other command line.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 || std::wcscmp(argv[1], L"BaseBoard") != 0 || std::wcscmp(argv[2], L"get") != 0 ||
      std::wcscmp(argv[3], L"serialnumber") != 0) {
    return 44;
  }
  // "SerialNumber", then the serial "Жж-7 Ё" padded with blanks, as wmic pads.
  static const char kOutput[] = "SerialNumber  \r\r\n\xC6\xE6-7 \xA8  \r\r\n\r\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kOutput, sizeof kOutput - 1, &written, nullptr);
  return 0;
}
