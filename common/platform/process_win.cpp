#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/process.h"
#include "common/platform/windows_error.h"
#include "common/text/text.h"

namespace morvesk::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// One argument as the C runtime's argv parser (CommandLineToArgvW) reads it
// back: backslashes are literal except in front of a quote.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// The program's own name is read up to the next quote, without escapes; a
// Windows path holds no quote.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + morvesk::text::ToWide(program) + L"\"";
  for (const std::string& argument : args)
    line += L" " + QuoteArgument(morvesk::text::ToWide(argument));
  return line;
}

// An inheritable copy of one of our handles, so that the parent's own
// handles keep their flags.
Handle InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

// The child's standard handles; each is handed over as an inheritable copy.
struct StandardHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

StandardHandles ParentHandles() {
  return {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
          GetStdHandle(STD_ERROR_HANDLE)};
}

// Limits inheritance to the child's three standard handles: nothing else
// the program has open (a download being written) leaks into the child.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    std::erase(handles_, nullptr);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (handles_.empty() || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialised_ = true;
    ready_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (initialised_) DeleteProcThreadAttributeList(Get());
  }

  LPPROC_THREAD_ATTRIBUTE_LIST Get() {
    return ready_ ? reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()) : nullptr;
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialised_ = false;
  bool ready_ = false;
};

// A Windows error code as a failure kind, with the system's words as detail.
ProcessResult ProcessFailureOf(DWORD code, std::wstring_view subject = L"") {
  ProcessResult result;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      result.failure = ProcessFailure::kNotFound;
      break;
    case ERROR_ACCESS_DENIED:
      result.failure = ProcessFailure::kAccessDenied;
      break;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_BAD_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      result.failure = ProcessFailure::kNotAProgram;
      break;
    default:
      result.failure = ProcessFailure::kOther;
  }
  result.detail = WindowsErrorText(code, nullptr, subject);
  return result;
}

// Starts program directly (never through cmd.exe) with its full path as the
// application name, so no search order can pick another file. The process
// handle, or an empty one with *failure set.
Handle StartProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir, StandardHandles handles, ProcessResult* failure) {
  const Handle input = InheritableCopy(handles.input);
  const Handle output = InheritableCopy(handles.output);
  const Handle errorOutput = InheritableCopy(handles.error);
  InheritList inherit({input.get(), output.get(), errorOutput.get()});

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = errorOutput.get();
  startup.lpAttributeList = inherit.Get();
  const DWORD flags = startup.lpAttributeList != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0;

  const std::wstring application = morvesk::text::ToWide(program);
  std::wstring commandLine = CommandLine(program, args);
  const std::wstring directory = morvesk::text::ToWide(workDir);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                      nullptr, directory.empty() ? nullptr : directory.c_str(),
                      &startup.StartupInfo, &info)) {
    if (failure != nullptr) {
      const std::wstring_view name =
          std::wstring_view(application).substr(application.find_last_of(L"\\/") + 1);
      *failure = ProcessFailureOf(GetLastError(), name);
    }
    return Handle();
  }
  CloseHandle(info.hThread);
  return Handle(info.hProcess);
}

std::optional<int> WaitForExit(HANDLE process) {
  DWORD status = 0;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &status)) {
    return std::nullopt;
  }
  return static_cast<int>(status);
}

}  // namespace

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir) {
  ProcessResult result;
  const Handle process = StartProcess(program, args, workDir, ParentHandles(), &result);
  if (!process) return result;
  const std::optional<int> status = WaitForExit(process.get());
  if (!status) return ProcessFailureOf(GetLastError());
  result.status = *status;
  return result;
}

std::optional<std::string> CaptureProgramOutput(const std::string& program,
                                                const std::vector<std::string>& args) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return std::nullopt;
  const Handle reader(readEnd);
  Handle writer(writeEnd);
  // Input from NUL: wmic waits for its input to end when it is a pipe or
  // the console.
  const Handle nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));

  StandardHandles handles = ParentHandles();
  handles.input = nothing.get();
  handles.output = writer.get();
  const Handle process = StartProcess(program, args, std::string(), handles, nullptr);
  // Our copy of the write end must go, or the read below never sees the end.
  writer.reset();
  if (!process) return std::nullopt;

  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
    output.append(buffer, got);
  const std::optional<int> status = WaitForExit(process.get());
  if (status != 0) return std::nullopt;
  return output;
}

std::optional<std::string> ExecutablePath() {
  // Paths beyond MAX_PATH are possible; grow until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  while (buffer.size() <= 32768) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size())
      return morvesk::text::FromWide(std::wstring_view(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

bool MakeExecutable(const std::string&) { return true; }

}  // namespace morvesk::platform
