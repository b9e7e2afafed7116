// A ZIP archive of stored (uncompressed) entries, written as it goes, in the
// form strict readers of local headers take. Stored, not deflated: each
// playlist is a few hundred bytes, so deflate saves little of the archive and
// costs much of a large run. The form: every local header carries its
// entry's CRC-32 and sizes, no entry has a data descriptor (flag bit 3 stays
// clear), and every name is UTF-8 and says so (flag bit 11). Zip64 records
// are added only where a count or an offset needs them: past 65,535 entries
// or 4 GiB. libarchive's ZIP writer cannot do this: it streams each entry's
// data, so it never knows the CRC when it writes the local header, and gives
// every file a data descriptor.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvesk::aggregator {

class ZipWriter {
 public:
  // Every entry carries modified as its time, so that the same entries give
  // the same bytes.
  ZipWriter(const std::filesystem::path& file, std::time_t modified);

  // The first failure, if any, is kept; the calls after it do nothing.
  bool Ok() const { return error_.empty(); }
  void AddFolder(std::string_view path);  // path without its final "/"
  void AddFile(std::string_view path, std::string_view data);
  // Writes the central directory and closes the file.
  bool Close(std::string* error);

 private:
  void Add(std::string name, std::string_view data, bool folder);
  void Write(std::string_view bytes);
  void Keep(std::string_view central);  // for the central directory

  std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
  std::string path_;
  std::uint16_t dosTime_ = 0, dosDate_ = 0;
  std::uint64_t written_ = 0, entries_ = 0;
  std::vector<std::string> directory_;  // the central directory, written by Close
  std::uint64_t directorySize_ = 0;
  std::string error_;
};

}  // namespace morvesk::aggregator
