/*
 * Runs a child program through three pipes and collects its output and exit status. RunProgram
 * builds the argument and environment arrays before forking; the child puts the pipes on its
 * standard streams and execs, while the parent closes the child's ends. Pump then feeds the input
 * and drains both outputs in one poll loop until the outputs close or the deadline passes. After a
 * successful fork the child is reaped by ExitStatus, with a SIGKILL first when time ran out.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace morvesk::test {

namespace {

using Clock = std::chrono::steady_clock;

// An end that is closed or was never opened is -1. CloseFd skips such an end and poll ignores it,
// so the code below needs no separate flags.
struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe MakePipe() {
  int fds[2] = {-1, -1};
  // The flag makes the original pipe ends vanish at exec, while the dup2 copies on 0, 1 and 2 stay
  // open. Otherwise the child would hold the write end of its own input and never see it end.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  return {fds[0], fds[1]};
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The parent's environment with the extra entries added or replacing.
std::vector<std::string> Environment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const std::string& extra : extraEnv)
      replaced = replaced || NameOf(extra) == NameOf(*entry);
    if (!replaced) env.emplace_back(*entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return env;
}

// The pointers lead into the strings' own buffers, so texts must stay alive and unchanged until
// exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void ExecChild(const Pipe& in, const Pipe& out, const Pipe& err, const char* workDir,
                            char** argv, char** envp) {
  if (dup2(in.read, STDIN_FILENO) < 0 || dup2(out.write, STDOUT_FILENO) < 0 ||
      dup2(err.write, STDERR_FILENO) < 0 || chdir(workDir) != 0) {
    _exit(126);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

// Moves bytes between the child's pipes until both outputs are closed or the
// deadline passes; false on the deadline.
bool Pump(int& in, std::string_view input, int& out, int& err, ProgramResult& result,
          Clock::time_point deadline) {
  std::size_t written = 0;
  if (input.empty()) CloseFd(in);
  while (out >= 0 || err >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[3] = {{in, POLLOUT, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
    const int ready = poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (in >= 0 && fds[0].revents != 0) {
      // The pipe is non-blocking, so a write may take only part of the rest; written remembers
      // where to go on. A failed write, for instance because the child closed its input, ends the
      // feeding but not the reading.
      const ssize_t sent = write(in, input.data() + written, input.size() - written);
      if (sent > 0) written += static_cast<std::size_t>(sent);
      if (sent < 0 || written == input.size()) CloseFd(in);
    }
    for (int index : {1, 2}) {
      int& fd = index == 1 ? out : err;
      if (fd < 0 || fds[index].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        (index == 1 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        CloseFd(fd);
      }
    }
  }
  return true;
}

int ExitStatus(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, std::string_view input, double timeoutSeconds,
                         const std::vector<std::string>& extraEnv) {
  // A program that ends before reading all its input must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  ProgramResult result;
  std::vector<std::string> argvTexts{program};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = Environment(extraEnv);
  // The arrays are built before fork because allocating memory in the child is not
  // async-signal-safe.
  std::vector<char*> argv = Pointers(argvTexts);
  std::vector<char*> envp = Pointers(envTexts);
  Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
  const pid_t child = fork();
  if (child == 0) ExecChild(in, out, err, workDir.c_str(), argv.data(), envp.data());
  // While the parent kept a write end of an output pipe open, read would never report its end and
  // Pump would run until the deadline.
  CloseFd(in.read);
  CloseFd(out.write);
  CloseFd(err.write);
  if (child < 0) {
    for (int* fd : {&in.write, &out.read, &err.read}) CloseFd(*fd);
    result.err = std::string("fork failed: ") + std::strerror(errno);
    return result;
  }
  // A blocking write of a large input could stall the parent while the child, itself stuck on a
  // full output pipe, waits to be read.
  fcntl(in.write, F_SETFL, O_NONBLOCK);
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
  result.timedOut = !Pump(in.write, input, out.read, err.read, result, deadline);
  if (result.timedOut) kill(child, SIGKILL);
  for (int* fd : {&in.write, &out.read, &err.read}) CloseFd(*fd);
  result.status = ExitStatus(child);
  return result;
}

}  // namespace morvesk::test
