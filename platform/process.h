// Running other programs directly, never through a command interpreter, so
// no path or argument can change what is run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The status a command interpreter reports for a program it cannot start.
#ifdef _WIN32
inline constexpr int kNotStartedStatus = 9009;
#else
inline constexpr int kNotStartedStatus = 127;
#endif

// Runs program (a full path) with args in workDir, sharing the console, and
// waits for it. Its exit status, or nullopt with *error set when it could not
// be started.
std::optional<int> RunProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir, std::string* error);

// Runs program (a full path) with args and returns what it wrote to standard
// output, raw bytes; its error output reaches the console. nullopt when it
// could not be started or ended with a failure status.
std::optional<std::string> CaptureProgramOutput(const std::string& program,
                                                const std::vector<std::string>& args);

// Full path of the running executable (UTF-8), as the system knows it;
// nullopt when it cannot be found.
std::optional<std::string> ExecutablePath();

// Makes a downloaded program runnable (execute bits on POSIX; nothing is
// needed on Windows). False when that fails.
bool MakeExecutable(const std::string& path);

}  // namespace platform
