#include "program/app/morvesk.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/platform/console.h"
#include "common/platform/file.h"
#include "common/protocol/words.h"
#include "common/text/text.h"
#include "common/util/strtools.h"
#include "program/app/message.h"
#include "program/app/texts.h"

namespace morvesk {

std::string path;
std::string ItemChoose;

namespace {

// What an earlier run left; gone before a new run fetches anything.
constexpr std::array<std::string_view, 3> kStaleFiles = {
    protocol::kArchiverFile, protocol::kPlaylistFile, protocol::kArchiveFile};

enum Item { kDownload = 1, kDownloadAndUnpack = 2, kAbout = 3, kLeave = 4 };

// Status 0 on every path; buffered output must reach the pipe first.
[[noreturn]] void EndProcess() {
  std::fflush(stdout);
  std::exit(0);
}

// The working directory as the system reports it. Should that fail (the
// folder was removed under us), "." still names it, so no file outside it
// is ever touched.
std::string WorkingDirectory() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return ".";
  return text::FromFsPath(current);
}

bool IsAsciiDigits(std::string_view line) {
  if (line.empty()) return false;
  for (char c : line) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of a line of ASCII digits. Leading zeros do not count; a value
// too long for int saturates, which keeps it out of range like its true value.
int DigitsValue(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  const std::string_view significant = digits.substr(first);
  if (significant.size() > 9) return INT_MAX;
  int value = 0;
  for (char c : significant) value = value * 10 + (c - '0');
  return value;
}

// The message of the first test the line fails; nullopt for an accepted line.
std::optional<std::string_view> MenuInputError(std::string_view line) {
  if (strtools::Trim(line).empty()) return texts::kNoItem;
  if (!IsAsciiDigits(line)) return texts::kDigitsOnly;
  const int item = DigitsValue(line);
  if (item < kDownload || item > kLeave) return texts::kOutOfRange;
  return std::nullopt;
}

// A closed input can never supply an item, so asking again would loop forever.
void ChooseItem() {
  for (;;) {
    platform::WritePrompt(texts::kMenuPrompt);
    std::optional<std::string> line = platform::ReadLine();
    if (!line) EndProcess();
    ItemChoose = std::move(*line);
    const std::optional<std::string_view> error = MenuInputError(ItemChoose);
    if (!error) return;
    platform::WriteLine(*error);
  }
}

// One title line, then an empty line that sets the menu apart.
void WriteBanner() {
  platform::WriteLine(texts::BannerLine(version));
  platform::WriteLine("");
}

[[noreturn]] void ExtractAndEnd() {
  if (!ExtractContent()) terminate(texts::kAborted);
  DeleteProgramFile(protocol::kArchiveFile);
  terminate(texts::kAllUnpacked);
}

[[noreturn]] void RunDownload() {
  // A line of three blanks sets the run's messages off from the menu answer.
  platform::WriteLine("   ");
  for (std::string_view stale : kStaleFiles) DeleteProgramFile(stale);
  platform::WriteLine(texts::kRequestingFiles);
  const std::optional<std::string> files = query(protocol::kRequestFile);
  if (!files || files->empty()) terminate(texts::kAborted);
  if (!DownloadFiles(*files)) terminate(texts::kAborted);
  if (query(protocol::kDownloadFile) != protocol::kDownloadConfirmed) terminate(texts::kAborted);
  if (RunMode() == kDownloadAndUnpack) ExtractAndEnd();
  terminate(texts::kAllLoaded);
}

[[noreturn]] void RunChosenItem() {
  switch (RunMode()) {
    case kLeave:
      EndProcess();
    case kAbout:
      message::about();
      // Nothing to report after the about text, but the closing prompt is
      // still shown and waited for: one blank before its own two.
      terminate(" ");
    default:
      RunDownload();
  }
}

}  // namespace

int RunMode() { return DigitsValue(ItemChoose); }

std::string ProgramFile(std::string_view name) {
  std::string file = path;
  file += platform::kPathSeparator;
  file += name;
  return file;
}

// A link left under one of our names would have the next download written
// through it, so links go too, whatever they lead to.
void DeleteProgramFile(std::string_view name) { platform::RemoveFileOrLink(ProgramFile(name)); }

void Run() {
  path = WorkingDirectory();
  message::version = std::string(version);
  WriteBanner();
  ChooseItem();
  RunChosenItem();
}

void terminate(std::string_view text) {
  DeleteProgramFile(protocol::kArchiverFile);
  if (!text.empty()) {
    std::string prompt(text);
    prompt += texts::kClosingPrompt;
    platform::WritePrompt(prompt);
    // Whatever arrives, or end of input, means the same: leave.
    (void)platform::ReadLine();
  }
  EndProcess();
}

}  // namespace morvesk
