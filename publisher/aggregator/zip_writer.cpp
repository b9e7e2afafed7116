#include "publisher/aggregator/zip_writer.h"

#include <algorithm>
#include <limits>

#include "common/platform/crc32.h"
#include "common/util/failure.h"

namespace morvesk::aggregator {
using failure::Fail;
namespace {

constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kStored = 0;
// Versions of the format an entry needs (APPNOTE 4.4.3.2).
constexpr std::uint16_t kPlainFile = 10, kFolder = 20, kZip64 = 45;
// Made on Unix (so the external attributes' high half is a Unix mode), by a
// writer of version 4.5.
constexpr std::uint16_t kMadeBy = 3 << 8 | kZip64;
constexpr std::uint32_t kFileAttributes = 0100644u << 16;
constexpr std::uint32_t kFolderAttributes = 040755u << 16 | 0x10;  // 0x10: MS-DOS folder
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMax16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kBufferBytes = 1 << 20;
constexpr std::size_t kPieceBytes = 1 << 20;

void Put16(std::string* out, std::uint64_t value) {
  for (int i = 0; i < 2; ++i) out->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}
void Put32(std::string* out, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}
void Put64(std::string* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// What the local header and the central directory share from "version
// needed" to the name's length.
struct EntryFields {
  std::uint16_t version, time, date;
  std::uint32_t crc, size;
  std::uint16_t nameSize;
};

void PutShared(std::string* out, const EntryFields& entry) {
  Put16(out, entry.version);
  Put16(out, kUtf8Names);
  Put16(out, kStored);
  Put16(out, entry.time);
  Put16(out, entry.date);
  Put32(out, entry.crc);
  Put32(out, entry.size);  // compressed: stored as it is
  Put32(out, entry.size);
  Put16(out, entry.nameSize);
}

void PutEndRecords(std::string* out, std::uint64_t entries, std::uint64_t directoryAt,
                   std::uint64_t directorySize) {
  if (entries >= kMax16 || directoryAt >= kMax32 || directorySize >= kMax32) {
    const auto recordAt = directoryAt + directorySize;
    Put32(out, 0x06064B50);  // Zip64 end of central directory
    Put64(out, 44);          // the size of the rest of it
    Put16(out, kMadeBy);
    Put16(out, kZip64);
    Put32(out, 0);  // this disk
    Put32(out, 0);  // the directory's disk
    Put64(out, entries);
    Put64(out, entries);
    Put64(out, directorySize);
    Put64(out, directoryAt);
    Put32(out, 0x07064B50);  // its locator
    Put32(out, 0);
    Put64(out, recordAt);
    Put32(out, 1);  // disks
  }
  Put32(out, 0x06054B50);  // end of central directory
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, std::min(entries, kMax16));
  Put16(out, std::min(entries, kMax16));
  Put32(out, std::min(directorySize, kMax32));
  Put32(out, std::min(directoryAt, kMax32));
  Put16(out, 0);  // no comment
}

}  // namespace

ZipWriter::ZipWriter(const std::filesystem::path& file, std::time_t modified)
    : file_(std::fopen(file.c_str(), "wb"), std::fclose), path_(file.string()) {
  if (!file_) {
    error_ = "cannot write " + path_ + ": " + failure::ErrnoText();
    return;
  }
  std::setvbuf(file_.get(), nullptr, _IOFBF, kBufferBytes);
  // DOS times have no zone: the same moment gives the same bytes anywhere.
  std::tm utc{};
  gmtime_r(&modified, &utc);
  dosTime_ = static_cast<std::uint16_t>(utc.tm_hour << 11 | utc.tm_min << 5 | utc.tm_sec / 2);
  dosDate_ =
      static_cast<std::uint16_t>((utc.tm_year - 80) << 9 | (utc.tm_mon + 1) << 5 | utc.tm_mday);
}

void ZipWriter::AddFolder(std::string_view path) { Add(std::string(path) + "/", {}, true); }

void ZipWriter::AddFile(std::string_view path, std::string_view data) {
  Add(std::string(path), data, false);
}

void ZipWriter::Add(std::string name, std::string_view data, bool folder) {
  if (!Ok()) return;
  if (name.size() > kMax16 || data.size() >= kMax32) {
    error_ = "cannot add " + name + " to " + path_ + ": too large for a ZIP entry";
    return;
  }
  const auto crc =
      platform::Crc32Update(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  const auto at = written_;
  const bool far = at >= kMax32;
  const EntryFields fields{far      ? kZip64
                           : folder ? kFolder
                                    : kPlainFile,
                           dosTime_,
                           dosDate_,
                           crc,
                           static_cast<std::uint32_t>(data.size()),
                           static_cast<std::uint16_t>(name.size())};
  std::string local;
  Put32(&local, 0x04034B50);
  PutShared(&local, fields);
  Put16(&local, 0);  // no extra field
  local += name;
  Write(local);
  Write(data);

  std::string central;
  Put32(&central, 0x02014B50);
  Put16(&central, kMadeBy);
  PutShared(&central, fields);
  Put16(&central, far ? 12 : 0);  // extra field: the Zip64 offset
  Put16(&central, 0);             // no comment
  Put16(&central, 0);             // disk
  Put16(&central, 0);             // internal attributes
  Put32(&central, folder ? kFolderAttributes : kFileAttributes);
  Put32(&central, far ? kMax32 : at);
  central += name;
  if (far) {
    Put16(&central, 0x0001);
    Put16(&central, 8);
    Put64(&central, at);
  }
  Keep(central);
  ++entries_;
}

void ZipWriter::Keep(std::string_view central) {
  // In pieces of their own: one string doubling its way to the whole
  // directory would hold twice its size at once.
  if (directory_.empty() || directory_.back().size() + central.size() > kPieceBytes) {
    directory_.emplace_back().reserve(std::max(kPieceBytes, central.size()));
  }
  directory_.back() += central;
  directorySize_ += central.size();
}

void ZipWriter::Write(std::string_view bytes) {
  if (!Ok() || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    error_ = "cannot write " + path_ + ": " + failure::ErrnoText();
  }
  written_ += bytes.size();
}

bool ZipWriter::Close(std::string* error) {
  const auto directoryAt = written_;
  for (const auto& piece : directory_) Write(piece);
  std::string end;
  PutEndRecords(&end, entries_, directoryAt, directorySize_);
  Write(end);
  directory_.clear();
  if (file_ && std::fclose(file_.release()) != 0 && Ok()) {
    error_ = "cannot write " + path_ + ": " + failure::ErrnoText();
  }
  return Ok() || Fail(error, error_);
}

}  // namespace morvesk::aggregator
