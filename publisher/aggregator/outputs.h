// What the service publishes, written into one folder: content.m3u with every
// stream, content.rar (a ZIP archive: no free library writes RAR, and the
// archiver delivered as rar.exe reads ZIP) with one playlist per stream under
// content/<range of names>/, and the archiver itself as rar.exe.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/protocol/words.h"
#include "publisher/aggregator/playlist.h"

namespace morvesk::aggregator {

using protocol::kArchiveFile;
using protocol::kArchiverFile;
using protocol::kPlaylistFile;

// The longest archive path, content\<folder>\<file>, in UTF-16 units: room
// is left for the user's own folder under Windows' 260.
inline constexpr std::size_t kMaxArchivePathUnits = 180;

// Where one stream's playlist goes: content/<folder>/<file>.
struct ArchivePlace {
  std::string folder;
  std::string file;
};

// Places for the streams in their order: runs of at most filesPerFolder
// streams, each folder named by the first and last names it holds, cut to
// the letters that tell it from its neighbours ("А–Г", "Д–Ж") but never
// inside a bracket (a cut at "РБК (С" moves to "РБК (СПБ)", or to "РБК"
// where the whole bracket is too long), file names from the stream names;
// every name plain on Windows and unique in its folder, every path within
// kMaxArchivePathUnits.
std::vector<ArchivePlace> PlanArchive(const std::vector<Stream>& streams,
                                      std::size_t filesPerFolder);

struct OutputSizes {
  std::uintmax_t playlist = 0, archive = 0, archiver = 0;
};

// The first line of content.m3u and of every per-stream playlist: "#EXTM3U",
// and when there are guide addresses, x-tvg-url with each of them once, in
// their order, comma-joined; only as many as fit in 1 KiB.
std::string PlaylistHeader(const std::vector<std::string>& guides);

// Writes the three files into dir (created when missing) under temporary
// names and renames them into place only when all three are complete. The
// same streams and guides give the same bytes on every run.
bool WriteOutputs(const std::filesystem::path& dir, const std::vector<Stream>& streams,
                  const std::vector<std::string>& guides, const std::filesystem::path& archiver,
                  std::size_t filesPerFolder, OutputSizes* sizes, std::string* error);

}  // namespace morvesk::aggregator
