#include "app/morvesk.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/message.h"
#include "platform/console.h"
#include "platform/file.h"
#include "text/text.h"
#include "util/strtools.h"

namespace morvesk {

std::string path;
std::string ItemChoose;

namespace {

constexpr std::string_view kBannerTitle = "плей-листы телевидения и радио";

constexpr std::string_view kMenuPrompt =
    "Укажите режим загрузки файлов плей-листов:\n"
    " 1. Загрузить файлы\n"
    " 2. Загрузить и распаковать файлы\n"
    " 3. О приложении\n"
    " 4. Выйти из приложения\n"
    "\n"
    "   Укажите нужный пункт и нажмите клавишу Enter: ";

constexpr std::string_view kNoItemMessage = "Ошибка! Неверный ввод! Вы не указали пункт!";
constexpr std::string_view kDigitsOnlyMessage =
    "Ошибка! Неверный ввод! Нужно указывать только цифры!";
constexpr std::string_view kOutOfRangeMessage =
    "Ошибка! Неверный ввод! Укажите нужный пункт от 1 до 4 !!";

constexpr std::string_view kArchiver = "rar.exe";
constexpr std::string_view kPlaylist = "content.m3u";
constexpr std::string_view kArchive = "content.rar";

constexpr std::string_view kAborted = "Операция прервана!";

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
  if (strtools::Trim(line).empty()) return kNoItemMessage;
  if (!IsAsciiDigits(line)) return kDigitsOnlyMessage;
  const int item = DigitsValue(line);
  if (item < kDownload || item > kLeave) return kOutOfRangeMessage;
  return std::nullopt;
}

// A closed input can never supply an item, so asking again would loop forever.
void ChooseItem() {
  for (;;) {
    platform::WritePrompt(kMenuPrompt);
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
  std::string title = " morvesk, версия ";
  title += version;
  title += ": ";
  title += kBannerTitle;
  platform::WriteLine(title);
  platform::WriteLine("");
}

[[noreturn]] void ExtractAndEnd() {
  if (!ExtractContent()) terminate(kAborted);
  DeleteProgramFile(kArchive);
  terminate("Извлечение файлов успешно завершено!");
}

[[noreturn]] void RunDownload() {
  // A line of three blanks sets the run's messages off from the menu answer.
  platform::WriteLine("   ");
  for (std::string_view stale : {kArchiver, kPlaylist, kArchive}) DeleteProgramFile(stale);
  platform::WriteLine("  Запрос файлов..");
  const std::optional<std::string> files = query("request_file");
  if (!files || files->empty()) terminate(kAborted);
  if (!DownloadFiles(*files)) terminate(kAborted);
  if (query("download_file") != "download_OK") terminate(kAborted);
  if (RunMode() == kDownloadAndUnpack) ExtractAndEnd();
  terminate("Все файлы успешно загружены!");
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
  DeleteProgramFile(kArchiver);
  if (!text.empty()) {
    std::string prompt(text);
    prompt += "  Для выхода нажмите клавишу Enter..";
    platform::WritePrompt(prompt);
    // Whatever arrives, or end of input, means the same: leave.
    (void)platform::ReadLine();
  }
  EndProcess();
}

}  // namespace morvesk
