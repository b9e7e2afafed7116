#include "publisher/aggregator/outputs.h"

#include <system_error>
#include <unordered_set>

#include "common/util/failure.h"
#include "publisher/aggregator/durable_file.h"
#include "publisher/aggregator/zip_writer.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
using failure::Fail;
namespace {

constexpr std::string_view kHeader = "#EXTM3U";
// Every per-channel playlist repeats the header: a source must not be able
// to make it large.
constexpr std::size_t kMaxGuideBytes = 1024;
constexpr std::string_view kArchiveRoot = protocol::kContentFolder;
// Every entry carries this time (2000-01-01 00:00 UTC) so that unchanged
// channels give an unchanged archive.
constexpr time_t kEntryTime = 946684800;

fs::path TemporaryName(const fs::path& dir, std::string_view name) {
  return dir / ("." + std::string(name) + ".new");
}

bool WritePlaylist(const fs::path& file, std::string_view header, const Channels& channels,
                   ListedVariants listed, std::string* error) {
  return WriteFileDurably(
      file,
      [&](FileWriter& out) {
        bool written = out.Put(header);
        for (std::size_t c = 0; c < channels.Size() && written; ++c) {
          const auto variants = channels.Variants(c);
          const auto shown = listed == ListedVariants::kAll ? variants : variants.first(1);
          for (const auto& stream : shown) written = written && out.Put(stream.Text());
        }
        return written;
      },
      0644, error);
}

std::vector<std::string_view> ChannelNames(const Channels& channels) {
  std::vector<std::string_view> names(channels.Size());
  for (std::size_t c = 0; c < names.size(); ++c) names[c] = channels.Name(c);
  return names;
}

// Every channel's playlist holds all its variants, best first, so that a
// player that fails on one goes on to the next.
bool WriteArchive(const fs::path& file, std::string_view header, const Channels& channels,
                  std::size_t filesPerFolder, std::string* error) {
  ZipWriter zip(file, kEntryTime);
  zip.AddFolder(kArchiveRoot);
  const auto places = PlanArchive(ChannelNames(channels), filesPerFolder);
  std::string playlist;
  for (std::size_t c = 0; c < channels.Size() && zip.Ok(); ++c) {
    const std::string folder = std::string(kArchiveRoot) + "/" + places[c].folder;
    if (c == 0 || places[c].folder != places[c - 1].folder) zip.AddFolder(folder);
    playlist.assign(header);
    for (const auto& stream : channels.Variants(c)) playlist.append(stream.Text());
    zip.AddFile(folder + "/" + places[c].file, playlist);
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

bool WriteOutputs(const fs::path& dir, const Channels& channels,
                  const std::vector<std::string>& guides, const fs::path& archiver,
                  const OutputLayout& layout, OutputSizes* sizes, std::string* error) {
  const auto header = PlaylistHeader(guides);
  const bool written =
      WritePlaylist(TemporaryName(dir, kPlaylistFile), header, channels, layout.listed, error) &&
      WriteArchive(TemporaryName(dir, kArchiveFile), header, channels, layout.filesPerFolder,
                   error) &&
      CopyArchiver(archiver, TemporaryName(dir, kArchiverFile), error);
  if (!PutInPlace(dir, written, error)) return false;
  std::error_code failure;
  sizes->playlist = fs::file_size(dir / kPlaylistFile, failure);
  sizes->archive = fs::file_size(dir / kArchiveFile, failure);
  sizes->archiver = fs::file_size(dir / kArchiverFile, failure);
  return true;
}

}  // namespace morvesk::aggregator
