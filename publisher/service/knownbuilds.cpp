#include "publisher/service/knownbuilds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/protocol/words.h"
#include "common/util/failure.h"
#include "common/util/filetools/crc_text.h"
#include "common/util/readfile.h"
#include "publisher/service/log.h"
#include "publisher/service/version_resource.h"
#include "version.h"

namespace morvesk::service {
using failure::Fail;
namespace {

// Far more builds than a publisher ever hands out.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// Uppercase hex without leading zeros, exactly as the client sends it; the
// empty text (CRC 0, or an executable the client could not read) is no build.
bool IsCrcText(std::string_view text) {
  const auto hexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  return !text.empty() && text.size() <= 8 && text.front() != '0' &&
         std::all_of(text.begin(), text.end(), hexDigit);
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    line.remove_prefix(end);
  }
  return words;
}

// nullopt for a comment or blank line, a build otherwise; *valid false for a
// line that is neither.
std::optional<KnownBuild> ParseLine(std::string_view line, bool* valid) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::vector<std::string_view> words = Words(line);
  *valid = true;
  if (words.empty() || words.front().starts_with('#')) return std::nullopt;
  *valid = words.size() == 2 && IsVersionText(words[0]) && IsCrcText(words[1]);
  if (!*valid) return std::nullopt;
  return KnownBuild{std::string(words[0]), std::string(words[1])};
}

bool ReadSmallFile(const std::filesystem::path& file, std::string* text, std::string* error) {
  readfile::ReadFailure failure{};
  if (readfile::ReadFileCapped(file.string(), kMaxFileBytes, text, &failure)) return true;
  if (failure == readfile::ReadFailure::kTooLarge) {
    return Fail(error, "the known builds file " + file.string() + " is larger than 1 MiB");
  }
  return Fail(error, "cannot read the known builds file " + file.string());
}

// The builds listed in text, read from file.
bool ParseKnownBuildsOf(const std::filesystem::path& file, std::string_view text,
                        std::vector<KnownBuild>* builds, std::string* error) {
  return ParseKnownBuilds(text, builds, error) || Fail(error, file.string() + ": " + *error);
}

// A file that lists nothing is no list a service should serve by: an empty
// one or one of comments only is most likely caught while being rewritten.
bool ReadServedBuilds(const std::filesystem::path& file, std::vector<KnownBuild>* builds,
                      std::string* error) {
  std::string text;
  if (!ReadSmallFile(file, &text, error) || !ParseKnownBuildsOf(file, text, builds, error)) {
    return false;
  }
  return !builds->empty() ||
         Fail(error, file.string() + ": lists no build (empty, comments only, or cut short)");
}

// What failed, and what the publisher can do about it: the folder is missing
// on a build machine, which has no service of its own.
std::string CannotAppend(const std::filesystem::path& file, int cause) {
  const std::string failed = "cannot append to the known builds file " + file.string() + ": ";
  if (cause == ENOENT) {
    return failed + "the folder " + file.parent_path().string() +
           " does not exist; on a machine without the service, name another file with --file"
           " and copy it to every service machine";
  }
  const std::string reason = std::strerror(cause);
  if (cause == EACCES || cause == EPERM || cause == EROFS) {
    return failed + reason + "; run it as root, or name another file with --file";
  }
  return failed + reason;
}

// A file made here is readable by all whatever root's umask, since the
// instances read it as their own user; it holds nothing secret.
int OpenForAppending(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0 && ::fchmod(fd, 0644) != 0) {
    const int cause = errno;
    ::close(fd);
    errno = cause;
    return -1;
  }
  if (fd < 0 && errno == EEXIST) fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  return fd;
}

// One write on a file opened for appending: an instance reading meanwhile
// sees the old list or the new one, and a second writer cannot interleave.
bool AppendText(const std::filesystem::path& file, const std::string& text, std::string* error) {
  const int fd = OpenForAppending(file);
  if (fd < 0) return Fail(error, CannotAppend(file, errno));
  const ssize_t written = ::write(fd, text.data(), text.size());
  if (written != static_cast<ssize_t>(text.size())) {
    // A short write to a file means the disk is full.
    const int cause = written < 0 ? errno : ENOSPC;
    ::close(fd);
    return Fail(error, CannotAppend(file, cause));
  }
  return ::close(fd) == 0 || Fail(error, CannotAppend(file, errno));
}

std::optional<std::string> ReadProgram(const std::filesystem::path& program) {
  std::string bytes;
  readfile::ReadFailure failure{};
  if (!readfile::ReadFileCapped(program.string(), readfile::kNoCap, &bytes, &failure)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::string KnownBuildLine(const KnownBuild& build) {
  return build.version + " " + build.crcText + "\n";
}

bool ParseKnownBuilds(std::string_view text, std::vector<KnownBuild>* builds, std::string* error) {
  builds->clear();
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = std::min(text.find('\n'), text.size());
    bool valid = false;
    auto build = ParseLine(text.substr(0, end), &valid);
    if (!valid) {
      return Fail(error, "line " + std::to_string(number) +
                             " is not a version and an uppercase CRC text without leading zeros");
    }
    if (build) builds->push_back(std::move(*build));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return true;
}

bool BuildOfProgram(const std::filesystem::path& program, std::string_view version,
                    KnownBuild* build, std::string* error) {
  // The same CRC text the program computes of itself for its client record.
  auto crcText = filetools::crc32(program.string());
  if (!crcText) return Fail(error, "cannot read the program " + program.string());
  std::string listedVersion(version);
  if (listedVersion.empty()) {
    const auto bytes = ReadProgram(program);
    const auto named = bytes ? ResourceVersion(*bytes) : std::nullopt;
    listedVersion = named.value_or(MORVESK_VERSION_TEXT);
  }
  *build = KnownBuild{std::move(listedVersion), std::move(*crcText)};
  if (!IsVersionText(build->version) || !IsCrcText(build->crcText)) {
    return Fail(error, "the build " + build->version + " " + build->crcText + " cannot be listed");
  }
  return true;
}

bool AddKnownBuild(const std::filesystem::path& file, const KnownBuild& build, bool* added,
                   std::string* error) {
  *added = false;
  std::string text;
  std::error_code missing;
  if (std::filesystem::exists(file, missing)) {
    std::vector<KnownBuild> builds;
    if (!ReadSmallFile(file, &text, error) || !ParseKnownBuildsOf(file, text, &builds, error)) {
      return false;
    }
    if (std::find(builds.begin(), builds.end(), build) != builds.end()) return true;
  }
  // A line typed in by hand may lack its line break.
  const std::string line =
      (text.empty() || text.ends_with('\n') ? "" : "\n") + KnownBuildLine(build);
  *added = AppendText(file, line, error);
  return *added;
}

bool IsShowableProgramUrl(std::string_view url) {
  const bool printable = std::all_of(
      url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7f && c != '<' && c != '>'; });
  return printable && (url.starts_with("https://") || url.starts_with("http://")) &&
         url.find(protocol::kValueBegin) == std::string_view::npos &&
         url.find(protocol::kValueEnd) == std::string_view::npos;
}

KnownBuilds::KnownBuilds(std::filesystem::path file, std::string currentProgramUrl)
    : currentProgramUrl_(std::move(currentProgramUrl)),
      file_(std::move(file),
            [this](const std::filesystem::path& from, std::vector<KnownBuild>* builds,
                   std::string* error) { return ReadAndLog(from, builds, error); }) {}

bool KnownBuilds::Load(std::string* error) { return file_.Reload(error); }

bool KnownBuilds::Knows(const KnownBuild& build) {
  const auto builds = file_.Current().value;
  return builds && std::find(builds->begin(), builds->end(), build) != builds->end();
}

KnownBuildsStatus KnownBuilds::Status() const {
  const auto builds = file_.Held().value;
  return {file_.LastRead(), builds ? builds->size() : 0};
}

std::shared_ptr<const std::vector<KnownBuild>> KnownBuilds::InForce() const {
  return file_.Held().value;
}

void KnownBuilds::Refresh() { file_.Current(); }

bool KnownBuilds::ReadAndLog(const std::filesystem::path& file, std::vector<KnownBuild>* builds,
                             std::string* error) {
  const auto now = std::chrono::system_clock::now();
  if (ReadServedBuilds(file, builds, error)) {
    buildsInForce_ = builds->size();
    failureLogged_.clear();
    WriteLogLine(FormatEventLine(
        now, "known builds: " + std::to_string(buildsInForce_) + " read from " + file.string()));
    return true;
  }
  // Before a good read the caller reports the failure: nothing is in force.
  if (buildsInForce_ > 0 && *error != failureLogged_) {
    failureLogged_ = *error;
    WriteLogLine(FormatEventLine(now, "known builds: " + *error + "; the " +
                                          std::to_string(buildsInForce_) +
                                          " read before stay in force"));
  }
  return false;
}

}  // namespace morvesk::service
