// Every Russian text the program shows on the console, in one place, exactly
// as shown: blanks at either end are part of a text. The reasons of a failed
// transfer, one per kind the HTTP client reports, are beside this file in
// transfer_text.cpp; the texts that two modules below the app make
// themselves are named in morvesk.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvesk::texts {

// " morvesk, версия 1.0: плей-листы телевидения и радио"
inline std::string BannerLine(std::string_view version) {
  return " morvesk, версия " + std::string(version) + ": плей-листы телевидения и радио";
}

inline constexpr std::string_view kMenuPrompt =
    "Укажите режим загрузки файлов плей-листов:\n"
    " 1. Загрузить файлы\n"
    " 2. Загрузить и распаковать файлы\n"
    " 3. О приложении\n"
    " 4. Выйти из приложения\n"
    "\n"
    "   Укажите нужный пункт и нажмите клавишу Enter: ";

inline constexpr std::string_view kNoItem = "Ошибка! Неверный ввод! Вы не указали пункт!";
inline constexpr std::string_view kDigitsOnly =
    "Ошибка! Неверный ввод! Нужно указывать только цифры!";
inline constexpr std::string_view kOutOfRange =
    "Ошибка! Неверный ввод! Укажите нужный пункт от 1 до 4 !!";

// The endings of a run, each shown before kClosingPrompt.
inline constexpr std::string_view kAborted = "Операция прервана!";
inline constexpr std::string_view kAllLoaded = "Все файлы успешно загружены!";
inline constexpr std::string_view kAllUnpacked = "Извлечение файлов успешно завершено!";
inline constexpr std::string_view kClosingPrompt = "  Для выхода нажмите клавишу Enter..";

inline constexpr std::string_view kRequestingFiles = "  Запрос файлов..";

// Downloading the listed files.
inline constexpr std::string_view kBadFileList = "Ошибка скачивания файла! Не могу создать json!";
inline constexpr std::string_view kDownloading = "Ожидайте! Идет загрузка файлов на ваш компьютер:";
inline std::string FileLoaded(std::string_view name) {
  return std::string(name) + "  успешно загружен!";
}
inline std::string FileFailed(std::string_view name, std::string_view reason) {
  return "Ошибка скачивания файла: " + std::string(name) + "  " + std::string(reason);
}
// Reasons for FileFailed.
inline constexpr std::string_view kBadFileName = "Недопустимое имя файла!";
inline constexpr std::string_view kBadCrc = "Неверный CRC!";
inline constexpr std::string_view kCannotCreateFile = "Не могу создать файл!";
inline constexpr std::string_view kCannotWriteFile = "Ошибка записи файла!";
// reason: what TransferFailureReason says of the failure.
inline std::string TransferFailed(std::string_view reason) {
  return "Сбой передачи! " + std::string(reason);
}

// The progress line: "content.rar  1,2 МБ из 3,4 МБ (35%)  5,6 МБ/с".
inline constexpr std::array<const char*, 4> kByteUnits = {"Б", "КБ", "МБ", "ГБ"};
inline std::string OutOf(std::string_view total, std::uint64_t percent) {
  return " из " + std::string(total) + " (" + std::to_string(percent) + "%)";
}
inline std::string PerSecond(std::string_view amount) { return std::string(amount) + "/с"; }

// Unpacking the archive.
inline constexpr std::string_view kNoArchive =
    "Ошибка извлечения файлов! Файл content.rar не найден!";
inline constexpr std::string_view kRemovingContent = "Удаляю папку content ..";
inline constexpr std::string_view kContentNotRemoved = "Ошибка удаления папки content !";
inline constexpr std::string_view kUnpacking = "Ожидайте! Идет извлечение файлов из content.rar";
inline constexpr std::string_view kNoContentFolder = "Ошибка извлечения папки content !";
inline constexpr std::string_view kUnpacked = " готово..";
inline std::string ArchiverFailed(int status) {
  return "Ошибка извлечения файлов! " + std::to_string(status);
}
inline std::string ArchiverNotStarted(std::string_view archiver, std::string_view reason) {
  return "Не удалось запустить архиватор " + std::string(archiver) + ": " + std::string(reason);
}
// Reasons for ArchiverNotStarted.
inline constexpr std::string_view kProgramNotFound = "файл или папка не найдены";
inline constexpr std::string_view kNoRightToRun = "нет прав на запуск";
inline constexpr std::string_view kNotAProgram = "файл не является программой";
inline constexpr std::string_view kSystemFailure = "системная ошибка";

// The about text of menu item 3, line by line; {version} stands for the
// program's version.
inline constexpr std::string_view kVersionPlaceholder = "{version}";
// clang-format off
inline constexpr std::array<std::string_view, 23> kAboutLines = {
    "",
    "    версия {version} ",
    "",
    " приблуда morvesk предназначена для загрузки раздельных и единых плей-листов телевидения и радио каналов ",
    " из самообновляемых бесплатных плей-листов множества источников, размещаемых ",
    " энтузиастами на просторах интернет. ",
    "Плей-листы загружаются архивом (в котором находятся m3u файлы отдельно для каждого потока, диаппазонами имен ",
    " и общим не самообновляемым файлом content.m3u (в котором находятся все потоки отсортированные по именам). ",
    "Для архива и файла единого плей-листа content.m3u, требуется периодически запускать приблуду для их обновления, так как ссылки на потоки блокируются или устаревают. ",
    "После загрузки архива, его можно сразу распаковать, если выбрать пункт 2 в селекторе приложения. ",
    "Распакованные файлы плей-листов будут находиться в каталоге content, в том-же уровне где исполняемый файл приложения. ",
    "Во всех плей-листах исключены дубликаты ссылок на потоки. ",
    "Помните, что при загрузке файлов - старые плей-листы удаляются! ",
    " ",
    "Обновление информации из исходных плей-листов агрегатором, происходит 1-2 раза в сутки. ",
    " ",
    "   Внимание! ",
    "Стабильная работа программы не гарантируется. ",
    "Данная версия распространяется по принципу - как есть. ",
    "Автор приблуды не несет ответственность за качество плей-листов и баги приложения. ",
    " ",
    " Все ссылки на бесплатные плей-листы свободно взяты на просторах интернет. ",
    "       vimaren ",
};
// clang-format on

}  // namespace morvesk::texts
