// Unpacking content.rar into the folder content with the archiver that the
// service delivered into the program directory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/platform/console.h"
#include "common/platform/process.h"
#include "common/protocol/words.h"
#include "common/text/text.h"
#include "common/util/filetools/remove_dir.h"
#include "program/app/morvesk.h"
#include "program/app/texts.h"

namespace morvesk {

namespace {

bool IsRegularFile(const std::string& fileName) {
  std::error_code error;
  return std::filesystem::is_regular_file(text::ToFsPath(fileName), error);
}

bool IsFolder(const std::string& folderName) {
  std::error_code error;
  return std::filesystem::is_directory(text::ToFsPath(folderName), error);
}

// Tells the user why unpacking stopped and gives false.
bool Complain(std::string_view message) {
  platform::WriteLine(message);
  return false;
}

// Why the archiver could not be run, in the user's words.
std::string_view StartFailureReason(platform::ProcessFailure failure) {
  switch (failure) {
    case platform::ProcessFailure::kNotFound:
      return texts::kProgramNotFound;
    case platform::ProcessFailure::kAccessDenied:
      return texts::kNoRightToRun;
    case platform::ProcessFailure::kNotAProgram:
      return texts::kNotAProgram;
    case platform::ProcessFailure::kNone:
    case platform::ProcessFailure::kTimedOut:
    case platform::ProcessFailure::kOther:
      break;
  }
  return texts::kSystemFailure;
}

// The archiver's exit status; one that cannot be started is complained about
// and counted as the status a command interpreter would give.
int RunArchiver() {
  const std::string archiver = ProgramFile(protocol::kArchiverFile);
  // A failure here shows up as an archiver that cannot be started.
  platform::MakeExecutable(archiver);
  const platform::ProcessResult run =
      platform::RunProgram(archiver, {"x", "-y", std::string(protocol::kArchiveFile)}, path);
  if (run.ok()) return run.status;
  platform::WriteLine(texts::ArchiverNotStarted(archiver, StartFailureReason(run.failure)));
  return platform::kNotStartedStatus;
}

}  // namespace

bool ExtractContent() {
  const std::string folder = ProgramFile(protocol::kContentFolder);
  if (!IsRegularFile(ProgramFile(protocol::kArchiveFile))) return Complain(texts::kNoArchive);
  if (IsFolder(folder)) platform::WriteLine(texts::kRemovingContent);
  if (!filetools::RemoveDir(folder)) return Complain(texts::kContentNotRemoved);
  platform::WriteLine(texts::kUnpacking);
  // The process is left in the program directory, as running the archiver
  // there always did; the archiver itself is given the directory directly.
  std::error_code ignored;
  std::filesystem::current_path(text::ToFsPath(path), ignored);
  if (const int status = RunArchiver(); status != 0) {
    return Complain(texts::ArchiverFailed(status));
  }
  if (!IsFolder(folder)) return Complain(texts::kNoContentFolder);
  platform::WriteLine(texts::kUnpacked);
  return true;
}

}  // namespace morvesk
