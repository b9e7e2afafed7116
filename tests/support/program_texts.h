// The program's console texts as the tests expect them, byte for byte, in
// one place: a change of wording is made here once and every suite follows.
#pragma once

#include <string>
#include <string_view>

namespace morvesk::test {

// The leading space and the empty line at the end are part of the expected bytes.
inline const std::string kBanner = " morvesk, версия 1.0: плей-листы телевидения и радио\n\n";

// Ends in a space without a line break, so in captured output the program's next text follows on
// the same line.
inline const std::string kMenuPrompt = "   Укажите нужный пункт и нажмите клавишу Enter: ";
// Built from kMenuPrompt, which therefore has to be defined above it; the same holds for the other
// texts joined from constants in this header.
inline const std::string kPrompt =
    "Укажите режим загрузки файлов плей-листов:\n"
    " 1. Загрузить файлы\n"
    " 2. Загрузить и распаковать файлы\n"
    " 3. О приложении\n"
    " 4. Выйти из приложения\n"
    "\n" +
    kMenuPrompt;

inline const std::string kNoItem = "Ошибка! Неверный ввод! Вы не указали пункт!\n";
inline const std::string kDigitsOnly = "Ошибка! Неверный ввод! Нужно указывать только цифры!\n";
// The range repeats the four items listed in kPrompt, so adding or removing an item changes both
// texts.
inline const std::string kOutOfRange = "Ошибка! Неверный ввод! Укажите нужный пункт от 1 до 4 !!\n";

// Its two leading spaces separate it from the sentence it is appended to in kAllLoaded, kUnpacked
// and kAborted. It has no line break, so those texts end without one too.
inline const std::string kClosing = "  Для выхода нажмите клавишу Enter..";
inline const std::string kRunStart = "   \n  Запрос файлов..\n";
inline const std::string kWaiting = "Ожидайте! Идет загрузка файлов на ваш компьютер:\n";
// Has no line break, unlike kBadJson, which suits ExchangeFailure: that function adds the break
// itself.
inline const std::string kNoReply = "Ошибка! Хост не отвечает!";
inline const std::string kBadJson = "Ошибка скачивания файла! Не могу создать json!\n";
inline const std::string kUnpacking = "Ожидайте! Идет извлечение файлов из content.rar\n";
inline const std::string kRemoving = "Удаляю папку content ..\n";
inline const std::string kReady = " готово..\n";
inline const std::string kNoArchive = "Ошибка извлечения файлов! Файл content.rar не найден!\n";
inline const std::string kNoFolder = "Ошибка извлечения папки content !\n";
inline const std::string kAllLoaded = "Все файлы успешно загружены!" + kClosing;
inline const std::string kUnpacked = "Извлечение файлов успешно завершено!" + kClosing;
inline const std::string kAborted = "Операция прервана!" + kClosing;

// Reasons shown after a file's name when it fails.
inline const std::string kBadCrc = "Неверный CRC!";
// Like kBadCrc it carries no line break, since Failed puts one after the reason.
inline const std::string kBadName = "Недопустимое имя файла!";

// Two spaces stand between name and message: Loaded("content.m3u") gives "content.m3u  успешно
// загружен!" and a line break.
inline std::string Loaded(std::string_view name) {
  return std::string(name) + "  успешно загружен!\n";
}

// Failed("content.rar", kBadCrc) gives "Ошибка скачивания файла: content.rar  Неверный CRC!" and a
// line break, with one space before the name and two after it.
inline std::string Failed(std::string_view name, std::string_view reason) {
  return "Ошибка скачивания файла: " + std::string(name) + "  " + std::string(reason) + "\n";
}

// The status is written as a plain decimal number, so ArchiverStatus(3) ends in "файлов! 3" and a
// line break.
inline std::string ArchiverStatus(int status) {
  return "Ошибка извлечения файлов! " + std::to_string(status) + "\n";
}

// A run that ends at its first exchange, which gave message instead of a reply.
inline std::string ExchangeFailure(std::string_view message) {
  // The message must come without a line break of its own, or an empty line would appear before
  // kAborted. kWaiting is absent because such a run ends before any download is announced.
  return kRunStart + std::string(message) + "\n" + kAborted;
}

// The about text of item 3 as shown, its closing empty line included.
// clang-format off
inline constexpr const char* kAboutLines[] = {
    "",
    "    версия 1.0 ",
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

inline std::string AboutText() {
  // The table's lines hold no breaks, so one is added to each; the empty first entry becomes an
  // empty line at the top, and the extra break on return makes the one at the end. Trailing spaces
  // in the table are compared as well.
  std::string about;
  for (const char* line : kAboutLines) about += std::string(line) + "\n";
  return about + "\n";
}

// Item 1 against a service that serves content.m3u and content.rar intact.
inline const std::string kItemOneDone =
    kRunStart + kWaiting + Loaded("content.m3u") + Loaded("content.rar") + kAllLoaded;

}  // namespace morvesk::test
