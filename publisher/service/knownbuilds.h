// The builds of the program a service accepts: a file of lines
// "VERSION CRC_TEXT", the version and the CRC text of its executable as the
// client record carries them. Blank lines and lines starting with "#" are
// comments. Without such a file every build is accepted.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "publisher/publish/reloading_file.h"

namespace morvesk::service {

struct KnownBuild {
  std::string version;  // "client_version"
  std::string crcText;  // "client_crc_file": filetools' CRC text of the executable
  bool operator==(const KnownBuild&) const = default;
};

// "1.0 6B9DF6F\n", the line the file holds for build.
std::string KnownBuildLine(const KnownBuild& build);

// The builds listed in a file's text; fails naming the first line that is
// neither a comment nor a version and a CRC text as KnownBuildLine writes them.
bool ParseKnownBuilds(std::string_view text, std::vector<KnownBuild>* builds, std::string* error);

// The build of the program file: its CRC text with version, or, when version
// is empty, with the version its version resource names (this service's own
// for a program without one). Fails when the file cannot be read.
bool BuildOfProgram(const std::filesystem::path& program, std::string_view version,
                    KnownBuild* build, std::string* error);

// Appends build's line to file, which is made when missing; true without a
// change when the file lists the build already. *added tells which. The
// error of a file that cannot be written says what to do about it.
bool AddKnownBuild(const std::filesystem::path& file, const KnownBuild& build, bool* added,
                   std::string* error);

// True for an address the refusal can name: http(s), printable ASCII without
// blanks, and nothing the client would take for a reply's value or its end.
bool IsShowableProgramUrl(std::string_view url);

// How the service last read the file, for the log and for figures.
struct KnownBuildsStatus {
  publish::ReadOutcome lastRead;
  std::size_t builds = 0;  // in force: the last good read's
};

// The file as the service reads it: at start-up, and again on the first
// request after it has changed, so a build added while instances run is
// accepted without a restart. A file that lists no build (empty, comments
// only, or caught while being rewritten in place) is malformed. A file that
// turns unreadable or malformed later leaves the builds last read in force;
// the log says why, once for each new reason. Safe to use from many threads.
class KnownBuilds {
 public:
  KnownBuilds(std::filesystem::path file, std::string currentProgramUrl);

  // Reads the file; fails when it cannot be read, is malformed or lists no build.
  bool Load(std::string* error);
  bool Knows(const KnownBuild& build);
  const std::string& CurrentProgramUrl() const { return currentProgramUrl_; }
  KnownBuildsStatus Status() const;
  // The builds in force, without looking at the file; null before a good read.
  std::shared_ptr<const std::vector<KnownBuild>> InForce() const;
  // Reads the file again when it has changed, as a request would.
  void Refresh();

 private:
  bool ReadAndLog(const std::filesystem::path& file, std::vector<KnownBuild>* builds,
                  std::string* error);

  const std::string currentProgramUrl_;
  // Touched by ReadAndLog alone, which runs under the file's lock.
  std::size_t buildsInForce_ = 0;
  std::string failureLogged_;
  publish::ReloadingFile<std::vector<KnownBuild>> file_;
};

}  // namespace morvesk::service
