#include "app/message.h"

#include <array>
#include <string_view>

#include "platform/console.h"

namespace morvesk::message {

std::string version;

namespace {

constexpr std::string_view kVersionPlaceholder = "{version}";

// clang-format off
constexpr std::array<std::string_view, 23> kAboutLines = {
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

std::string WithVersion(std::string_view line) {
  std::string out(line);
  const std::size_t at = out.find(kVersionPlaceholder);
  if (at != std::string::npos) out.replace(at, kVersionPlaceholder.size(), version);
  return out;
}

}  // namespace

void about() {
  for (std::string_view line : kAboutLines) platform::WriteLine(WithVersion(line));
  platform::WriteLine("");
}

}  // namespace morvesk::message
