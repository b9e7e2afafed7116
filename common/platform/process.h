// Running other programs directly, never through a command interpreter, so
// no path or argument can change what is run.
//
// As everywhere in the platform layer, a failure is a kind the caller can act
// on and a technical detail; the app words it for the user.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace morvesk::platform {

// The status a command interpreter reports for a program it cannot start.
#ifdef _WIN32
inline constexpr int kNotStartedStatus = 9009;
#else
inline constexpr int kNotStartedStatus = 127;
#endif

// Why a program could not be run to its end.
enum class ProcessFailure {
  kNone,          // it ran and exited; its status says how it went
  kNotFound,      // the program file (or the working directory) is missing
  kAccessDenied,  // the system refused to start it
  kNotAProgram,   // the file is not a program the system can start
  kTimedOut,      // it was still running at its deadline and was killed
  kOther,         // any other failure to start it or to wait for it
};

struct ProcessResult {
  ProcessFailure failure = ProcessFailure::kNone;
  int status = 0;      // exit status as a command interpreter reports it; kNone only
  std::string detail;  // the system's own code and words; never shown as they are
  bool ok() const { return failure == ProcessFailure::kNone; }
};

// Runs program (a full path) with args in workDir, sharing the console, and
// waits for it.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir);

// Runs program (a full path) with args and returns what it wrote to standard
// output, raw bytes; its error output reaches the console. nullopt when it
// could not be started or ended with a failure status.
std::optional<std::string> CaptureProgramOutput(const std::string& program,
                                                const std::vector<std::string>& args);

#ifndef _WIN32
// For the publisher's side: runs program (looked up on PATH unless it holds
// a slash) with args, its standard input and output on the null device and
// the first kMostErrorOutput bytes of its error output in *errorOutput. A
// program still running at deadline is killed (kTimedOut). It stays in our
// process group, so a Ctrl+C that ends us ends it too.
inline constexpr std::size_t kMostErrorOutput = 64 * 1024;
ProcessResult RunUntil(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::steady_clock::time_point deadline, std::string* errorOutput);
#endif

// Full path of the running executable (UTF-8), as the system knows it;
// nullopt when it cannot be found.
std::optional<std::string> ExecutablePath();

// Makes a downloaded program runnable (execute bits on POSIX; nothing is
// needed on Windows). False when that fails.
bool MakeExecutable(const std::string& path);

}  // namespace morvesk::platform
