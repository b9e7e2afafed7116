#include "publisher/publish/replicate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/util/failure.h"

extern char** environ;

namespace morvesk::publish {
namespace fs = std::filesystem;
using failure::Fail;
namespace {

constexpr std::size_t kDetailLimit = 400;

// Generation folders and all they hold; nothing else of the area. The
// temporary names rsync gives a list it sends are matched too, so that
// pruning removes those an interrupted transfer left on a mirror.
const std::vector<std::string> kGenerationsOnly = {
    "--include=/g-*/***", "--include=/.current-list.json.*", "--exclude=*"};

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

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  return text;
}

// Starts rsync with argv (found on PATH), its standard error into errors;
// 0, or the error number.
int SpawnRsync(std::vector<char*>& argv, int errors, pid_t* child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  const int failure = posix_spawnp(child, "rsync", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failure;
}

// Runs rsync with args; what it says on standard error words a failure.
bool RunRsync(std::vector<std::string> args, std::string* error) {
  args.insert(args.begin(), "rsync");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    return Fail(error, std::string("cannot start rsync: ") + strerror(errno));
  }
  pid_t child = -1;
  const int spawnError = SpawnRsync(argv, pipe[1], &child);
  ::close(pipe[1]);
  std::string said = ReadAll(pipe[0]);
  ::close(pipe[0]);
  if (spawnError != 0) {
    return Fail(error, std::string("cannot start rsync: ") + strerror(spawnError));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  return Fail(error, ExitText(status) + ": " + Detail(std::move(said)));
}

// The mirror's area as a folder for rsync: a trailing slash.
std::string Folder(const std::string& mirror) {
  return mirror.ends_with('/') ? mirror : mirror + "/";
}

struct Destination {
  bool remote = false;
  bool daemon = false;
  std::string_view user, host, path;  // host empty for a local folder
};

// rsync's forms: rsync://[USER@]HOST[:PORT]/PATH, [USER@]HOST::PATH,
// [USER@]HOST:PATH (a colon before any slash), else a local folder.
Destination Split(std::string_view text) {
  std::size_t hostEnd = std::string_view::npos, pathStart = 0;
  bool daemon = true;
  if (text.starts_with("rsync://")) {
    text.remove_prefix(8);
    hostEnd = std::min(text.find('/'), text.size());
    pathStart = std::min(hostEnd + 1, text.size());
  } else if (const auto colon = text.find(':'); colon < text.find('/')) {
    hostEnd = colon;
    daemon = text.compare(colon, 2, "::") == 0;
    pathStart = daemon ? colon + 2 : colon + 1;
  }
  if (hostEnd == std::string_view::npos) return {};
  std::string_view host = text.substr(0, hostEnd), user;
  if (const auto at = host.rfind('@'); at != std::string_view::npos) {
    user = host.substr(0, at);
    host.remove_prefix(at + 1);
  }
  return {true, daemon, user, host, text.substr(pathStart)};
}

// A stalled transfer or a machine that does not answer fails instead of
// holding the publication and the area's lock; so does an ssh that would ask
// for a password or a host key on the publisher's terminal.
std::vector<std::string> TimeLimits(const std::string& mirror) {
  const Destination destination = Split(mirror);
  if (destination.daemon) return {"--timeout=60", "--contimeout=20"};
  if (destination.remote) {
    return {"--timeout=60", "--rsh=ssh -o BatchMode=yes -o ConnectTimeout=20"};
  }
  return {"--timeout=60"};
}

std::string SourceFolder(const fs::path& area) { return area.string() + "/"; }

std::string Failed(const std::string& mirror, const std::string& what, const std::string& why) {
  return "mirror " + mirror + ": " + what + ": " + why;
}

bool RunGenerationPass(const fs::path& area, const std::string& mirror, bool prune,
                       std::string* error) {
  std::vector<std::string> args = {"--recursive", "--perms", "--times", "--fsync"};
  if (prune) args.push_back("--delete");
  const auto limits = TimeLimits(mirror);
  args.insert(args.end(), limits.begin(), limits.end());
  args.insert(args.end(), kGenerationsOnly.begin(), kGenerationsOnly.end());
  args.insert(args.end(), {"--", SourceFolder(area), Folder(mirror)});
  return RunRsync(std::move(args), error);
}

}  // namespace

bool CheckMirror(std::string_view destination, const fs::path& area, std::string* error) {
  if (destination.empty()) return Fail(error, "a mirror needs a destination");
  const std::string quoted = "mirror \"" + Detail(std::string(destination)) + "\"";
  if (std::any_of(destination.begin(), destination.end(), IsControl)) {
    return Fail(error, quoted + " holds a control character");
  }
  const Destination parts = Split(destination);
  for (const std::string_view part : {destination, parts.user, parts.host, parts.path}) {
    if (part.starts_with('-')) {
      return Fail(error, quoted + " could be taken for an option of rsync or ssh");
    }
  }
  if (parts.remote && parts.path.empty()) {
    return Fail(error, quoted + " names no folder after the host");
  }
  std::error_code failure;
  if (!parts.remote &&
      fs::weakly_canonical(destination, failure) == fs::weakly_canonical(area, failure)) {
    return Fail(error, quoted + " is the area itself");
  }
  return true;
}

bool SendGenerations(const fs::path& area, const std::vector<std::string>& mirrors,
                     std::string* error) {
  for (const std::string& mirror : mirrors) {
    std::string why;
    if (!RunGenerationPass(area, mirror, false, &why)) {
      return Fail(error, Failed(mirror, "cannot copy the generations", why));
    }
  }
  return true;
}

bool SendList(const fs::path& list, const std::vector<std::string>& mirrors, std::size_t* switched,
              std::string* error) {
  *switched = 0;
  for (const std::string& mirror : mirrors) {
    // Always sent: two lists can agree in size and time, never in content.
    std::vector<std::string> args = {"--ignore-times", "--perms", "--fsync"};
    const auto limits = TimeLimits(mirror);
    args.insert(args.end(), limits.begin(), limits.end());
    args.insert(args.end(), {"--", list.string(), Folder(mirror)});
    std::string why;
    if (!RunRsync(std::move(args), &why)) {
      return Fail(error, Failed(mirror, "cannot switch the list", why));
    }
    ++*switched;
  }
  return true;
}

bool PruneGenerations(const fs::path& area, const std::vector<std::string>& mirrors,
                      std::string* error) {
  error->clear();
  for (const std::string& mirror : mirrors) {
    std::string why;
    if (RunGenerationPass(area, mirror, true, &why)) continue;
    if (!error->empty()) *error += "; ";
    *error += Failed(mirror, "cannot remove retired generations", why);
  }
  return error->empty();
}

}  // namespace morvesk::publish
