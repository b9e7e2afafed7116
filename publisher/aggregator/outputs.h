// What the service publishes, written into one folder: content.m3u with the
// best variant of every channel (or every variant), content.rar (a ZIP
// archive: no free library writes RAR, and the archiver delivered as rar.exe
// reads ZIP) with one playlist per channel, holding all its variants, under
// content/<range of names>/, and the archiver itself as rar.exe.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/words.h"
#include "publisher/aggregator/archive_plan.h"
#include "publisher/aggregator/channels.h"

namespace morvesk::aggregator {

using protocol::kArchiveFile;
using protocol::kArchiverFile;
using protocol::kPlaylistFile;

struct OutputSizes {
  std::uintmax_t playlist = 0, archive = 0, archiver = 0;
};

// The first line of content.m3u and of every per-channel playlist: "#EXTM3U",
// and when there are guide addresses, x-tvg-url with each of them once, in
// their order, comma-joined; only as many as fit in 1 KiB.
std::string PlaylistHeader(const std::vector<std::string>& guides);

// Which variants content.m3u lists: each channel's best, or all of them,
// best first.
enum class ListedVariants { kBest, kAll };

struct OutputLayout {
  std::size_t filesPerFolder = 500;
  ListedVariants listed = ListedVariants::kBest;
};

// Writes the three files into dir, which must exist, under temporary names
// and renames them into place only when all three are complete. The same
// channels and guides give the same bytes on every run.
bool WriteOutputs(const std::filesystem::path& dir, const Channels& channels,
                  const std::vector<std::string>& guides, const std::filesystem::path& archiver,
                  const OutputLayout& layout, OutputSizes* sizes, std::string* error);

}  // namespace morvesk::aggregator
