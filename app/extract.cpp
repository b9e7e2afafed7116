// Unpacking content.rar into the folder content with the archiver that the
// service delivered into the program directory.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/morvesk.h"
#include "platform/console.h"
#include "platform/process.h"
#include "text/text.h"
#include "util/filetools.h"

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

bool Fail(const std::string& message) {
  platform::WriteLine(message);
  return false;
}

// Why the archiver could not be run, in the user's words.
std::string StartFailureReason(platform::ProcessFailure failure) {
  switch (failure) {
    case platform::ProcessFailure::kNotFound:
      return "файл или папка не найдены";
    case platform::ProcessFailure::kAccessDenied:
      return "нет прав на запуск";
    case platform::ProcessFailure::kNotAProgram:
      return "файл не является программой";
    case platform::ProcessFailure::kNone:
    case platform::ProcessFailure::kOther:
      break;
  }
  return "системная ошибка";
}

// The archiver's exit status; one that cannot be started is complained about
// and counted as the status a command interpreter would give.
int RunArchiver() {
  const std::string archiver = ProgramFile("rar.exe");
  // A failure here shows up as an archiver that cannot be started.
  platform::MakeExecutable(archiver);
  const platform::ProcessResult run =
      platform::RunProgram(archiver, {"x", "-y", "content.rar"}, path);
  if (run.ok()) return run.status;
  platform::WriteLine("Не удалось запустить архиватор " + archiver + ": " +
                      StartFailureReason(run.failure));
  return platform::kNotStartedStatus;
}

}  // namespace

bool ExtractContent() {
  const std::string folder = ProgramFile("content");
  if (!IsRegularFile(ProgramFile("content.rar"))) {
    return Fail("Ошибка извлечения файлов! Файл content.rar не найден!");
  }
  if (IsFolder(folder)) platform::WriteLine("Удаляю папку content ..");
  if (!filetools::RemoveDir(folder)) return Fail("Ошибка удаления папки content !");
  platform::WriteLine("Ожидайте! Идет извлечение файлов из content.rar");
  // The process is left in the program directory, as running the archiver
  // there always did; the archiver itself is given the directory directly.
  std::error_code ignored;
  std::filesystem::current_path(text::ToFsPath(path), ignored);
  if (const int status = RunArchiver(); status != 0) {
    return Fail("Ошибка извлечения файлов! " + std::to_string(status));
  }
  if (!IsFolder(folder)) return Fail("Ошибка извлечения папки content !");
  platform::WriteLine(" готово..");
  return true;
}

}  // namespace morvesk
