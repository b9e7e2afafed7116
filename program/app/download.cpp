// Fetching the listed files into the program directory and checking each
// against the CRC text that the list gives for it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/platform/console.h"
#include "common/platform/crc32.h"
#include "common/platform/file.h"
#include "common/platform/http.h"
#include "common/protocol/file_list.h"
#include "common/protocol/words.h"
#include "common/util/consoletext.h"
#include "common/util/filetools/crc_text.h"
#include "common/util/filetools/path_names.h"
#include "common/util/filetools/plain_names.h"
#include "program/app/morvesk.h"
#include "program/app/texts.h"
#include "program/app/transfer_text.h"
#include "settings.h"

namespace morvesk {

namespace {

constexpr double kWaitLimitSeconds = 30;

// Names come from the network: shown without their control characters.
void ReportFailure(const std::string& fileName, std::string_view reason) {
  platform::WriteLine(texts::FileFailed(consoletext::ShownName(fileName), reason));
}

// "12,3 МБ": one decimal, Russian units and decimal comma.
std::string FormatBytes(double bytes) {
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < texts::kByteUnits.size()) {
    bytes /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), unit == 0 ? "%.0f %s" : "%.1f %s", bytes,
                texts::kByteUnits[unit]);
  std::string result = text.data();
  if (const auto point = result.find('.'); point != std::string::npos) result[point] = ',';
  return result;
}

std::string ProgressLine(const std::string& fileName, std::uint64_t received,
                         std::optional<std::uint64_t> total, double seconds) {
  std::string line = fileName + "  " + FormatBytes(static_cast<double>(received));
  if (total && *total > 0) {
    const std::uint64_t percent = std::min<std::uint64_t>(received * 100 / *total, 100);
    line += texts::OutOf(FormatBytes(static_cast<double>(*total)), percent);
  }
  if (seconds > 0)
    line += "  " + texts::PerSecond(FormatBytes(static_cast<double>(received) / seconds));
  return line;
}

// Redraws at most a few times a second: a console redraw per network piece
// would cost more than the transfer itself.
platform::HttpProgress ProgressDisplay(const std::string& fileName) {
  if (!platform::OutputIsConsole()) return {};
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  return [fileName, start, shown = Clock::time_point{}](
             std::uint64_t received, std::optional<std::uint64_t> total) mutable {
    const Clock::time_point now = Clock::now();
    if (now - shown < std::chrono::milliseconds(200)) return;
    shown = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    platform::ShowStatus(ProgressLine(fileName, received, total, seconds));
  };
}

// Where an entry goes: content + extension, or an executable under its own
// name. nullopt (after a message, before any request) for a name Windows
// would not store as given: a stream, a device, a trailing dot or blank that
// Windows drops and so lands on another entry's verified file.
std::optional<std::string> Destination(const protocol::ListedFile& entry,
                                       const std::string& ExtFile) {
  const std::string fileName =
      ExtFile == ".exe" ? filetools::ExtractFullName(entry.name) : "content" + ExtFile;
  if (filetools::IsPlainFileName(fileName)) return ProgramFile(fileName);
  ReportFailure(entry.name, texts::kBadFileName);
  return std::nullopt;
}

bool FetchEntry(const protocol::ListedFile& entry) {
  std::string SourceFile(settings::MainHost);
  SourceFile.append(protocol::kFileAreaPrefix).append(entry.name);
  const std::string ExtFile = filetools::ExtractExt(SourceFile);
  // Item 1 only fetches playlists: an executable (the archiver) is needed
  // only to unpack in item 2, and none is left behind without a use.
  if (ExtFile == ".exe" && RunMode() == 1) return true;
  const std::optional<std::string> DestFile = Destination(entry, ExtFile);
  if (!DestFile) return false;
  const std::string fileName = filetools::ExtractFullName(*DestFile);
  const DownloadResult download = DownloadFile(SourceFile, *DestFile);
  if (!download.failure.empty()) {
    ReportFailure(fileName, download.failure);
    return false;
  }
  // Compared as text; a "crc" that is no string matches nothing.
  if (download.crcText != entry.crc) {
    ReportFailure(fileName, texts::kBadCrc);
    return false;
  }
  platform::WriteLine(texts::FileLoaded(fileName));
  return true;
}

}  // namespace

DownloadResult DownloadFile(const std::string& url, const std::string& DestFile) {
  std::FILE* file = platform::CreateNewFile(DestFile);
  if (file == nullptr) return {std::string(texts::kCannotCreateFile), {}};
  // Pieces go straight to the file while they are still in the processor's
  // cache: gathering them in stdio's buffer copies them once more, which
  // costs more than the system calls it saves.
  std::setvbuf(file, nullptr, _IONBF, 0);
  bool writeFailed = false;
  std::uint32_t crc = 0;
  // The CRC is taken over the very bytes written: a failed write fails the
  // file anyway, so reading it back would only cost a second pass.
  const platform::HttpSink sink = [file, &writeFailed, &crc](std::string_view piece) {
    writeFailed = std::fwrite(piece.data(), 1, piece.size(), file) != piece.size();
    crc = platform::Crc32Update(crc, reinterpret_cast<const unsigned char*>(piece.data()),
                                piece.size());
    return !writeFailed;
  };
  platform::HttpRequest request;
  request.url = url;
  request.timeoutSeconds = kWaitLimitSeconds;
  const platform::HttpResult result =
      platform::HttpTransfer(request, sink, ProgressDisplay(filetools::ExtractFullName(DestFile)));
  platform::ClearStatus();
  const bool closed = std::fclose(file) == 0;
  if (writeFailed || !closed) return {std::string(texts::kCannotWriteFile), {}};
  if (!result.ok()) return {texts::TransferFailed(TransferFailureReason(result.failure)), {}};
  return {{}, filetools::CrcText(crc)};
}

bool DownloadFiles(const std::string& json_string) {
  // The whole list is judged before anything is fetched, so a malformed entry
  // late in the list cannot leave a half-done run behind.
  const std::optional<std::vector<protocol::ListedFile>> entries =
      protocol::ReadFileList(json_string);
  if (!entries) {
    platform::WriteLine(texts::kBadFileList);
    return false;
  }
  platform::WriteLine(texts::kDownloading);
  for (const protocol::ListedFile& entry : *entries) {
    if (!FetchEntry(entry)) return false;
  }
  return true;
}

}  // namespace morvesk
