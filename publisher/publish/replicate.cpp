#include "publisher/publish/replicate.h"

#include <algorithm>

#include "common/platform/process.h"
#include "common/util/failure.h"
#include "publisher/publish/generations.h"
#include "publisher/publish/pruning.h"
#include "publisher/publish/sourcefiles.h"

namespace morvesk::publish {
namespace fs = std::filesystem;
using failure::Fail;
namespace {

constexpr std::size_t kLineLimit = 300;
// rsync's status when a file or folder could not be read or written.
constexpr int kPartialTransfer = 23;

// Generation folders and all they hold; nothing else of the area. The
// temporary names rsync gives a list it sends are matched too, so that
// pruning removes those an interrupted transfer left on a mirror.
const std::vector<std::string> kGenerationsOnly = {
    "--include=/g-*/***", "--include=/.current-list.json.*", "--exclude=*"};

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A line's start names the operation and the file, its end the system's
// reason: a long one loses its middle.
std::string Shortened(const std::string& line) {
  if (line.size() <= kLineLimit) return line;
  return line.substr(0, kLineLimit / 2) + " ... " + line.substr(line.size() - kLineLimit / 2);
}

// What rsync said, on one line: its first line names what failed first (the
// lines after it often repeat that for other files), its last the outcome.
std::string Detail(const std::string& said) {
  std::vector<std::string> lines(1);
  for (const char c : said) {
    if (c == '\n' || c == '\r') {
      if (!lines.back().empty()) lines.emplace_back();
    } else {
      lines.back() += IsControl(c) ? ' ' : c;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  if (lines.empty()) return "";
  if (lines.size() == 1) return Shortened(lines.front());
  return Shortened(lines.front()) + " ... " + Shortened(lines.back());
}

// Runs rsync with args until deadline; true when it exits with a status in
// fine. What it says on standard error words a failure.
bool RunRsync(const std::vector<std::string>& args, const Deadline& deadline, std::string* error,
              std::initializer_list<int> fine = {0}) {
  std::string said;
  const platform::ProcessResult result = platform::RunUntil("rsync", args, deadline.at, &said);
  const std::string detail = said.empty() ? "" : ": " + Detail(said);
  switch (result.failure) {
    case platform::ProcessFailure::kNone:
      return std::find(fine.begin(), fine.end(), result.status) != fine.end() ||
             Fail(error, "rsync exit status " + std::to_string(result.status) + detail);
    case platform::ProcessFailure::kTimedOut:
      return Fail(error, "rsync was stopped at " + deadline.Words() + detail);
    case platform::ProcessFailure::kNotFound:
    case platform::ProcessFailure::kAccessDenied:
    case platform::ProcessFailure::kNotAProgram:
    case platform::ProcessFailure::kOther:
      break;
  }
  return Fail(error, "cannot run rsync: " + result.detail);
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

// A stalled transfer or a machine that does not answer fails well before the
// deadline; so does an ssh that would ask for a password or a host key on the
// publisher's terminal.
std::vector<std::string> TimeLimits(const std::string& mirror) {
  const Destination destination = Split(mirror);
  if (destination.daemon) return {"--timeout=60", "--contimeout=20"};
  if (destination.remote) {
    return {"--timeout=60", "--rsh=ssh -o BatchMode=yes -o ConnectTimeout=20"};
  }
  return {"--timeout=60"};
}

// rsync's arguments for a run that reaches mirror: options, the mirror's time
// limits, then from and to.
std::vector<std::string> Arguments(std::vector<std::string> options, const std::string& mirror,
                                   const std::string& from, const std::string& to) {
  const auto limits = TimeLimits(mirror);
  options.insert(options.end(), limits.begin(), limits.end());
  options.insert(options.end(), {"--", from, to});
  return options;
}

std::string Failed(const std::string& mirror, const std::string& what, const std::string& why) {
  return "mirror " + mirror + ": " + what + ": " + why;
}

// area's generation folders to mirror, with options; filters come before
// kGenerationsOnly, so that they decide first.
bool RunGenerationPass(const fs::path& area, const std::string& mirror,
                       std::vector<std::string> options, const std::vector<std::string>& filters,
                       const Deadline& deadline, std::string* error) {
  options.insert(options.begin(), {"--recursive", "--perms", "--times", "--fsync"});
  options.insert(options.end(), filters.begin(), filters.end());
  options.insert(options.end(), kGenerationsOnly.begin(), kGenerationsOnly.end());
  return RunRsync(Arguments(std::move(options), mirror, area.string() + "/", Folder(mirror)),
                  deadline, error);
}

// Which generation mirror's list names, read from a copy in folder; nullopt in
// *served when it names none or there is none to read: a new machine has no
// list, nor even an area folder yet.
bool ReadServed(const std::string& mirror, const fs::path& folder, const Deadline& deadline,
                std::optional<std::string>* served, std::string* error) {
  if (!RunRsync(Arguments({}, mirror, Folder(mirror) + kCurrentListName, folder.string() + "/"),
                deadline, error, {0, kPartialTransfer})) {
    return false;
  }
  *served = CurrentGeneration(folder);
  return true;
}

// What ReadServed says of each mirror, in their order; stops at the first that fails.
bool ReadEveryServed(const fs::path& area, const std::vector<std::string>& mirrors,
                     const Deadline& deadline, std::vector<std::optional<std::string>>* served,
                     std::string* error) {
  const fs::path folder = area / (std::string(kIncomingPrefix) + "mirror-lists");
  RemoveQuietly(folder);
  bool read = true;
  for (std::size_t i = 0; read && i < mirrors.size(); ++i) {
    const fs::path copy = folder / std::to_string(i);
    std::error_code failure;
    fs::create_directories(copy, failure);
    std::string why = failure ? "cannot create " + copy.string() + ": " + failure.message() : "";
    served->emplace_back();
    read = !failure && ReadServed(mirrors[i], copy, deadline, &served->back(), &why);
    if (!read) Fail(error, Failed(mirrors[i], "cannot read which generation it serves", why));
  }
  RemoveQuietly(folder);
  return read;
}

// Runs pass on every mirror; the failures, each naming its mirror, joined.
template <typename Pass>
bool OnEveryMirror(const std::vector<std::string>& mirrors, const std::string& what, Pass pass,
                   std::string* error) {
  error->clear();
  for (const std::string& mirror : mirrors) {
    std::string why;
    if (pass(mirror, &why)) continue;
    if (!error->empty()) *error += "; ";
    *error += Failed(mirror, what, why);
  }
  return error->empty();
}

}  // namespace

bool CheckMirror(std::string_view destination, const fs::path& area, std::string* error) {
  if (destination.empty()) return Fail(error, "a mirror needs a destination");
  const std::string quoted = "mirror \"" + Printable(destination) + "\"";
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

// What a mirror serves stays on it until it has switched: a mirror left on a
// generation by a publication that failed, or that missed some, serves on.
bool SendGenerations(const fs::path& area, const std::vector<std::string>& mirrors,
                     const Deadline& deadline, Sent* sent, std::string* error) {
  *sent = {};
  if (!ReadEveryServed(area, mirrors, deadline, &sent->served, error)) return false;
  for (std::size_t i = 0; i < mirrors.size(); ++i) {
    ++sent->reached;
    std::vector<std::string> keep;
    if (sent->served[i]) keep.push_back("--filter=P /" + *sent->served[i] + "/***");
    std::string why;
    // Removed before the copy, so that a full disk gets room first.
    if (!RunGenerationPass(area, mirrors[i], {"--delete-before"}, keep, deadline, &why)) {
      return Fail(error, Failed(mirrors[i], "cannot copy the generations", why));
    }
  }
  return true;
}

bool SendList(const fs::path& list, const std::vector<std::string>& mirrors,
              const Deadline& deadline, std::size_t* switched, std::string* error) {
  *switched = 0;
  for (const std::string& mirror : mirrors) {
    // Always sent: two lists can agree in size and time, never in content.
    const auto args =
        Arguments({"--ignore-times", "--perms", "--fsync"}, mirror, list.string(), Folder(mirror));
    std::string why;
    if (!RunRsync(args, deadline, &why)) {
      return Fail(error, Failed(mirror, "cannot switch the list", why));
    }
    ++*switched;
  }
  return true;
}

bool PruneGenerations(const fs::path& area, const std::vector<std::string>& mirrors,
                      const Deadline& deadline, std::string* error) {
  return OnEveryMirror(
      mirrors, "cannot remove retired generations",
      [&](const std::string& mirror, std::string* why) {
        return RunGenerationPass(area, mirror, {"--delete"}, {}, deadline, why);
      },
      error);
}

bool RemoveGeneration(const fs::path& area, const std::string& generation,
                      const std::vector<std::string>& mirrors, const Deadline& deadline,
                      std::string* error) {
  // Hidden on the sending side only: the mirror's copy is then one the
  // sender lacks, whether or not area still holds it.
  const std::vector<std::string> only = {"--filter=-s /" + generation + "/",
                                         "--include=/" + generation + "/***", "--exclude=*"};
  return OnEveryMirror(
      mirrors, "cannot remove " + generation,
      [&](const std::string& mirror, std::string* why) {
        return RunGenerationPass(area, mirror, {"--delete"}, only, deadline, why);
      },
      error);
}

}  // namespace morvesk::publish
