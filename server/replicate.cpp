#include "server/replicate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace morvesk::server {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kDetailLimit = 400;

bool IsDaemon(const std::string& mirror) {
  return mirror.starts_with("rsync://") || mirror.find("::") < mirror.find('/');
}

// A stalled transfer or a daemon that does not answer fails instead of
// holding the publication; ssh's own time-out is set in its configuration.
std::vector<std::string> TimeLimits(const std::string& mirror) {
  if (IsDaemon(mirror)) return {"--timeout=60", "--contimeout=20"};
  return {"--timeout=60"};
}

// Generation folders and all they hold; nothing else of the area.
const std::vector<std::string> kGenerationsOnly = {"--include=/g-*/***", "--exclude=*"};

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// What rsync said last, on one line: the reason it gives comes last.
std::string Detail(std::string said) {
  std::replace_if(said.begin(), said.end(), IsControl, ' ');
  const auto end = said.find_last_not_of(' ');
  said.erase(end == std::string::npos ? 0 : end + 1);
  return said.size() > kDetailLimit ? "..." + said.substr(said.size() - kDetailLimit) : said;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "rsync exit status " + std::to_string(WEXITSTATUS(status));
  return "rsync ended by signal " + std::to_string(WTERMSIG(status));
}

// Runs rsync with args; standard error is kept for the failure's text.
std::string RunRsync(std::vector<std::string> args) {
  args.insert(args.begin(), "rsync");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::string("cannot start rsync: ") + strerror(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
  pid_t child = -1;
  const int spawnError = posix_spawnp(&child, "rsync", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) said.append(buffer, static_cast<std::size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  ::close(pipe[0]);
  if (spawnError != 0) return std::string("cannot start rsync: ") + strerror(spawnError);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return ExitText(status) + ": " + Detail(std::move(said));
}

// The mirror's area as a folder for rsync: a trailing slash.
std::string Folder(const std::string& mirror) {
  return mirror.ends_with('/') ? mirror : mirror + "/";
}

std::string SourceFolder(const fs::path& area) { return area.string() + "/"; }

std::string Failed(const std::string& mirror, const std::string& what, const std::string& why) {
  return "mirror " + mirror + ": " + what + ": " + why;
}

std::string RunGenerationPass(const fs::path& area, const std::string& mirror, bool prune) {
  std::vector<std::string> args = {"--recursive", "--perms", "--times", "--fsync"};
  if (prune) args.push_back("--delete");
  const auto limits = TimeLimits(mirror);
  args.insert(args.end(), limits.begin(), limits.end());
  args.insert(args.end(), kGenerationsOnly.begin(), kGenerationsOnly.end());
  args.insert(args.end(), {"--", SourceFolder(area), Folder(mirror)});
  return RunRsync(std::move(args));
}

}  // namespace

std::string CheckMirror(std::string_view destination) {
  if (destination.empty()) return "a mirror needs a destination";
  const std::string quoted = "mirror \"" + Detail(std::string(destination)) + "\"";
  if (destination.front() == '-') return quoted + " could be taken for an rsync option";
  if (std::any_of(destination.begin(), destination.end(), IsControl)) {
    return quoted + " holds a control character";
  }
  if (destination.ends_with(':')) return quoted + " names no folder after the host";
  return "";
}

std::string SendGenerations(const fs::path& area, const std::vector<std::string>& mirrors) {
  for (const std::string& mirror : mirrors) {
    const std::string error = RunGenerationPass(area, mirror, false);
    if (!error.empty()) return Failed(mirror, "cannot copy the generations", error);
  }
  return "";
}

std::string SendList(const fs::path& list, const std::vector<std::string>& mirrors,
                     std::size_t* switched) {
  *switched = 0;
  for (const std::string& mirror : mirrors) {
    // Always sent: two lists can agree in size and time, never in content.
    std::vector<std::string> args = {"--ignore-times", "--perms", "--fsync"};
    const auto limits = TimeLimits(mirror);
    args.insert(args.end(), limits.begin(), limits.end());
    args.insert(args.end(), {"--", list.string(), Folder(mirror)});
    const std::string error = RunRsync(std::move(args));
    if (!error.empty()) return Failed(mirror, "cannot switch the list", error);
    ++*switched;
  }
  return "";
}

std::string PruneGenerations(const fs::path& area, const std::vector<std::string>& mirrors) {
  std::string errors;
  for (const std::string& mirror : mirrors) {
    const std::string error = RunGenerationPass(area, mirror, true);
    if (error.empty()) continue;
    if (!errors.empty()) errors += "; ";
    errors += Failed(mirror, "cannot remove retired generations", error);
  }
  return errors;
}

}  // namespace morvesk::server
