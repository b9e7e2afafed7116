#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>

#include "common/platform/process.h"

extern char** environ;

namespace morvesk::platform {

namespace {

// argv for exec: program first, then args; the strings outlive the call.
std::vector<char*> ArgumentVector(const std::string& program,
                                  const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads until end of file; false on a read error.
bool ReadAll(int fd, std::string* out) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out->append(buffer, static_cast<std::size_t>(got));
  }
}

// The child's wait status, or -1 when waiting failed.
int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Starts program with its standard output on the write end of a new pipe;
// the read end, or -1 when it could not be started.
int SpawnWithOutputPipe(const std::string& program, const std::vector<std::string>& args,
                        pid_t* child) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv = ArgumentVector(program, args);
  const int failed = posix_spawn(child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (failed != 0) {
    close(fds[0]);
    return -1;
  }
  return fds[0];
}

// The status as a shell reports it: the exit code, or 128 + the signal.
int ShellStatus(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return WEXITSTATUS(waitStatus);
}

// Why exec (or the change of directory before it) failed.
ProcessResult StartFailure(int code) {
  ProcessResult result;
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      result.failure = ProcessFailure::kNotFound;
      break;
    case EACCES:
    case EPERM:
      result.failure = ProcessFailure::kAccessDenied;
      break;
    case ENOEXEC:
      result.failure = ProcessFailure::kNotAProgram;
      break;
    default:
      result.failure = ProcessFailure::kOther;
  }
  result.detail = "errno " + std::to_string(code) + ": " + std::generic_category().message(code);
  return result;
}

// glibc's posix_spawn reports a failed chdir or exec of the child as its own
// result, so "could not start" never turns into a child exiting with 127.
int Spawn(const std::string& program, const std::vector<std::string>& args,
          const std::string& workDir, pid_t* child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  std::vector<char*> argv = ArgumentVector(program, args);
  const int failed = posix_spawn(child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed;
}

// Starts program, looked up on PATH, with standard input and output on the
// null device and its error output into errors; 0, or the error number.
int SpawnWithErrorsInto(int errors, const std::string& program,
                        const std::vector<std::string>& args, pid_t* child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  std::vector<char*> argv = ArgumentVector(program, args);
  const int failed = posix_spawnp(child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed;
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Reads once from fd into *out, up to kMostErrorOutput; what comes beyond is
// read and dropped, so the writer never blocks. What read gave.
ssize_t ReadSome(int fd, std::string* out) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  const std::size_t room = kMostErrorOutput - std::min(out->size(), kMostErrorOutput);
  if (got > 0) out->append(buffer, std::min(static_cast<std::size_t>(got), room));
  return got;
}

enum class Ending { kExited, kDeadline, kFailed };

// Collects the child's error output until the child ends or the deadline
// passes. What is still in the pipe when it ends is taken too; a grandchild
// that holds the pipe open is not waited for.
Ending CollectUntilEnd(int errors, int pidfd, std::chrono::steady_clock::time_point deadline,
                       std::string* out) {
  for (bool open = true;;) {
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {errors, POLLIN, 0}};
    const int ready = poll(fds, open ? 2 : 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno != EINTR) return Ending::kFailed;
    if (ready == 0) return Ending::kDeadline;
    if (ready < 0) continue;
    if (open && fds[1].revents != 0) {
      const ssize_t got = ReadSome(errors, out);
      open = got > 0 || (got < 0 && errno == EINTR);
    }
    if (fds[0].revents == 0) continue;
    fcntl(errors, F_SETFL, O_NONBLOCK);
    while (open && ReadSome(errors, out) > 0) {
    }
    return Ending::kExited;
  }
}

}  // namespace

ProcessResult RunUntil(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::steady_clock::time_point deadline, std::string* errorOutput) {
  errorOutput->clear();
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) return StartFailure(errno);
  pid_t child = 0;
  const int failed = SpawnWithErrorsInto(errors[1], program, args, &child);
  close(errors[1]);
  if (failed != 0) {
    close(errors[0]);
    return StartFailure(failed);
  }
  // glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  const Ending ending =
      pidfd < 0 ? Ending::kFailed : CollectUntilEnd(errors[0], pidfd, deadline, errorOutput);
  const int waitError = errno;
  if (pidfd >= 0) close(pidfd);
  close(errors[0]);
  if (ending != Ending::kExited) kill(child, SIGKILL);
  const int status = WaitFor(child);
  if (ending == Ending::kFailed || status < 0) {
    return StartFailure(ending == Ending::kFailed ? waitError : errno);
  }
  ProcessResult result;
  if (ending == Ending::kDeadline) {
    result.failure = ProcessFailure::kTimedOut;
    result.detail = "still running at its deadline";
  } else {
    result.status = ShellStatus(status);
  }
  return result;
}

std::optional<std::string> CaptureProgramOutput(const std::string& program,
                                                const std::vector<std::string>& args) {
  pid_t child = 0;
  const int output = SpawnWithOutputPipe(program, args, &child);
  if (output < 0) return std::nullopt;
  std::string captured;
  const bool read = ReadAll(output, &captured);
  close(output);
  const int status = WaitFor(child);
  const bool succeeded = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!read || !succeeded) return std::nullopt;
  return captured;
}

std::optional<std::string> ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir) {
  // The child shares our console: what we have written must come first.
  std::fflush(nullptr);
  pid_t child = 0;
  if (const int failed = Spawn(program, args, workDir, &child); failed != 0) {
    return StartFailure(failed);
  }
  const int status = WaitFor(child);
  if (status < 0) return StartFailure(errno);
  ProcessResult result;
  result.status = ShellStatus(status);
  return result;
}

bool MakeExecutable(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  mode_t mode = info.st_mode & 07777;
  // Whoever may read the file may also run it, as chmod +x under umask 022.
  mode |= S_IXUSR;
  if ((mode & S_IRGRP) != 0) mode |= S_IXGRP;
  if ((mode & S_IROTH) != 0) mode |= S_IXOTH;
  return chmod(path.c_str(), mode) == 0;
}

}  // namespace morvesk::platform
