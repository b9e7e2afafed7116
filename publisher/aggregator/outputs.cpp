#include "publisher/aggregator/outputs.h"

#include <archive.h>
#include <archive_entry.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "common/text/text.h"
#include "common/util/failure.h"
#include "publisher/aggregator/durable_file.h"
#include "publisher/aggregator/names.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
using failure::Fail;
namespace {

constexpr std::string_view kHeader = "#EXTM3U";
// Every per-stream playlist repeats the header: a source must not be able
// to make it large.
constexpr std::size_t kMaxGuideBytes = 1024;
constexpr std::string_view kArchiveRoot = protocol::kContentFolder;
// Every entry carries this time (2000-01-01 00:00 UTC) so that unchanged
// streams give an unchanged archive.
constexpr time_t kEntryTime = 946684800;

// content\<folder>\<file> within kMaxArchivePathUnits: the root and two
// separators take 9 units, folders get 51 and files 120 of the rest.
constexpr std::size_t kMaxFolderUnits = 51;
constexpr std::size_t kMaxFileUnits = kMaxArchivePathUnits - 9 - kMaxFolderUnits;
// Each end of a range name gets at most this many letters, so "from–to" fits.
constexpr std::size_t kMaxRangeEndLetters = (kMaxFolderUnits - 1) / 2;

std::u32string UpperName(std::string_view name) {
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toUpper(icu::Locale("ru"))
      .toUTF8String(upper);
  return text::ToCodePoints(upper);
}

// How many letters of name tell it from its neighbour: one more than they share.
std::size_t DistinctLength(const std::u32string& name, const std::u32string* neighbour) {
  if (!neighbour) return 1;
  const auto differs =
      std::mismatch(name.begin(), name.end(), neighbour->begin(), neighbour->end());
  return static_cast<std::size_t>(differs.first - name.begin()) + 1;
}

std::u32string Prefix(const std::u32string& name, std::size_t size) {
  auto prefix = name.substr(0, std::min(size, name.size()));
  while (prefix.size() > 1 && prefix.back() == U' ') prefix.pop_back();
  return prefix;
}

// Both ends cut to the same length, as on the spines of a dictionary
// ("АИ–АК", "АР–АС"), so that no end reads shorter than its neighbour's.
std::string RangeName(const std::vector<Stream>& streams, std::size_t first, std::size_t last) {
  const auto upper = [&streams](std::size_t i) { return UpperName(streams[i].Name()); };
  const auto firstName = upper(first), lastName = upper(last);
  std::optional<std::u32string> before, after;
  if (first > 0) before = upper(first - 1);
  if (last + 1 < streams.size()) after = upper(last + 1);
  // Neighbours that share a long beginning are told apart by " (2)" instead.
  const auto size =
      std::min(kMaxRangeEndLetters, std::max(DistinctLength(firstName, before ? &*before : nullptr),
                                             DistinctLength(lastName, after ? &*after : nullptr)));
  const auto from = Prefix(firstName, size), to = Prefix(lastName, size);
  return text::ToUtf8(from == to ? from : from + U"\u2013" + to);
}

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

fs::path TemporaryName(const fs::path& dir, std::string_view name) {
  return dir / ("." + std::string(name) + ".new");
}

std::string ArchiveError(archive* zip, const std::string& what) {
  const char* detail = archive_error_string(zip);
  return what + ": " + (detail ? detail : "unknown error");
}

class ZipWriter {
 public:
  explicit ZipWriter(const fs::path& file) : zip_(archive_write_new(), archive_write_free) {
    if (!zip_) {
      error_ = "cannot start the archive";
      return;
    }
    // Stored, not deflated: each playlist is a few hundred bytes, deflate
    // saved 5% of the archive and cost 40% of a million-entry run. Names are
    // marked UTF-8 so that Windows archivers show Cyrillic right.
    if (archive_write_set_format_zip(zip_.get()) != ARCHIVE_OK ||
        archive_write_set_options(zip_.get(), "zip:compression=store,zip:hdrcharset=UTF-8") !=
            ARCHIVE_OK ||
        archive_write_open_filename(zip_.get(), file.c_str()) != ARCHIVE_OK) {
      error_ = ArchiveError(zip_.get(), "cannot write " + file.string());
    }
  }

  bool Ok() const { return error_.empty(); }

  void AddFolder(const std::string& path) { Add(path + "/", AE_IFDIR, 0755, {}); }
  void AddFile(const std::string& path, std::string_view data) { Add(path, AE_IFREG, 0644, data); }

  bool Close(std::string* error) {
    if (error_.empty() && archive_write_close(zip_.get()) != ARCHIVE_OK) {
      error_ = ArchiveError(zip_.get(), "cannot finish the archive");
    }
    return error_.empty() || Fail(error, error_);
  }

 private:
  void Add(const std::string& path, unsigned type, int mode, std::string_view data) {
    if (!error_.empty()) return;
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), path.c_str());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(mode));
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(entry.get(), kEntryTime, 0);
    if (archive_write_header(zip_.get(), entry.get()) != ARCHIVE_OK ||
        (!data.empty() && archive_write_data(zip_.get(), data.data(), data.size()) !=
                              static_cast<la_ssize_t>(data.size()))) {
      error_ = ArchiveError(zip_.get(), "cannot add " + path);
    }
  }

  ArchivePtr zip_;
  std::string error_;  // the first failure; the writes after it are skipped
};

bool WritePlaylist(const fs::path& file, std::string_view header,
                   const std::vector<Stream>& streams, std::string* error) {
  return WriteFileDurably(
      file,
      [&](FileWriter& out) {
        bool written = out.Put(header);
        for (const auto& stream : streams) written = written && out.Put(stream.Text());
        return written;
      },
      0644, error);
}

bool WriteArchive(const fs::path& file, std::string_view header, const std::vector<Stream>& streams,
                  std::size_t filesPerFolder, std::string* error) {
  ZipWriter zip(file);
  zip.AddFolder(std::string(kArchiveRoot));
  const auto places = PlanArchive(streams, filesPerFolder);
  std::string playlist;
  for (std::size_t i = 0; i < streams.size() && zip.Ok(); ++i) {
    const std::string folder = std::string(kArchiveRoot) + "/" + places[i].folder;
    if (i == 0 || places[i].folder != places[i - 1].folder) zip.AddFolder(folder);
    playlist.assign(header);
    playlist.append(streams[i].Text());
    zip.AddFile(folder + "/" + places[i].file, playlist);
  }
  return zip.Close(error);
}

bool CopyArchiver(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code failure;
  if (!fs::is_regular_file(from, failure)) {
    return Fail(error, "the archiver " + from.string() + " is no file");
  }
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, failure);
  return !failure ||
         Fail(error, "cannot copy the archiver " + from.string() + ": " + failure.message());
}

// Renames the three written files into place, or removes them all.
bool PutInPlace(const fs::path& dir, bool written, std::string* error) {
  std::error_code failure;
  for (const std::string_view name : {kPlaylistFile, kArchiveFile, kArchiverFile}) {
    if (written) {
      fs::rename(TemporaryName(dir, name), dir / name, failure);
      if (failure) {
        written = Fail(error, "cannot replace " + (dir / name).string() + ": " + failure.message());
      }
    } else {
      fs::remove(TemporaryName(dir, name), failure);
    }
  }
  return written;
}

}  // namespace

std::vector<ArchivePlace> PlanArchive(const std::vector<Stream>& streams,
                                      std::size_t filesPerFolder) {
  std::vector<ArchivePlace> places;
  places.reserve(streams.size());
  FolderNames folders(kMaxFolderUnits);
  for (std::size_t first = 0; first < streams.size(); first += filesPerFolder) {
    const auto last = std::min(first + filesPerFolder, streams.size()) - 1;
    const auto folder = folders.Take(RangeName(streams, first, last));
    FolderNames files(kMaxFileUnits);
    for (auto i = first; i <= last; ++i) {
      places.push_back({folder, files.Take(streams[i].Name(), ".m3u")});
    }
  }
  return places;
}

std::string PlaylistHeader(const std::vector<std::string>& guides) {
  std::string joined;
  std::unordered_set<std::string_view> seen;
  for (const auto& guide : guides) {
    const bool fits = joined.size() + 1 + guide.size() <= kMaxGuideBytes;
    if (!fits || guide.find('"') != std::string::npos || !seen.insert(guide).second) continue;
    joined += (joined.empty() ? "" : ",") + guide;
  }
  std::string header(kHeader);
  if (!joined.empty()) header += " x-tvg-url=\"" + joined + "\"";
  return header + "\r\n";
}

bool WriteOutputs(const fs::path& dir, const std::vector<Stream>& streams,
                  const std::vector<std::string>& guides, const fs::path& archiver,
                  std::size_t filesPerFolder, OutputSizes* sizes, std::string* error) {
  std::error_code failure;
  fs::create_directories(dir, failure);
  if (failure) return Fail(error, "cannot create " + dir.string() + ": " + failure.message());
  const auto header = PlaylistHeader(guides);
  const bool written =
      WritePlaylist(TemporaryName(dir, kPlaylistFile), header, streams, error) &&
      WriteArchive(TemporaryName(dir, kArchiveFile), header, streams, filesPerFolder, error) &&
      CopyArchiver(archiver, TemporaryName(dir, kArchiverFile), error);
  if (!PutInPlace(dir, written, error)) return false;
  sizes->playlist = fs::file_size(dir / kPlaylistFile, failure);
  sizes->archive = fs::file_size(dir / kArchiveFile, failure);
  sizes->archiver = fs::file_size(dir / kArchiverFile, failure);
  return true;
}

}  // namespace morvesk::aggregator
