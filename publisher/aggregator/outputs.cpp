#include "publisher/aggregator/outputs.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "common/text/text.h"
#include "common/util/failure.h"
#include "publisher/aggregator/names.h"
#include "publisher/aggregator/zip_writer.h"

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

constexpr std::pair<char32_t, char32_t> kBrackets[] = {
    {U'(', U')'}, {U'[', U']'}, {U'{', U'}'}, {U'\u00AB', U'\u00BB'}};

// The closing bracket of an opening one; 0 for any other character.
char32_t ClosingOf(char32_t c) {
  for (const auto& [opening, closing] : kBrackets) {
    if (c == opening) return closing;
  }
  return 0;
}

bool IsBracket(char32_t c) {
  return std::any_of(std::begin(kBrackets), std::end(kBrackets),
                     [c](const auto& pair) { return c == pair.first || c == pair.second; });
}

// Where the first bracket that text leaves open stands; npos when none.
std::size_t FirstUnclosed(std::u32string_view text) {
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ClosingOf(text[i]) != 0) {
      open.push_back(i);
    } else if (!open.empty() && text[i] == ClosingOf(text[open.back()])) {
      open.pop_back();
    }
  }
  return open.empty() ? std::u32string::npos : open.front();
}

std::u32string TrimmedEnd(std::u32string text) {
  while (text.size() > 1 && text.back() == U' ') text.pop_back();
  return text;
}

// The first size letters of name. A cut inside a bracket is moved past its
// close when that fits kMaxRangeEndLetters ("РБК (СПБ)"), or else before it
// ("РБК"); a name that opens with it loses the brackets instead.
std::u32string Prefix(const std::u32string& name, std::size_t size) {
  const auto prefix = TrimmedEnd(name.substr(0, std::min(size, name.size())));
  const auto open = FirstUnclosed(prefix);
  if (open == std::u32string::npos) return prefix;
  for (auto end = prefix.size() + 1; end <= std::min(name.size(), kMaxRangeEndLetters); ++end) {
    if (FirstUnclosed(std::u32string_view(name).substr(0, end)) == std::u32string::npos) {
      return name.substr(0, end);
    }
  }
  if (open > 0) return TrimmedEnd(prefix.substr(0, open));
  std::u32string letters;
  std::copy_if(prefix.begin(), prefix.end(), std::back_inserter(letters),
               [](char32_t c) { return !IsBracket(c); });
  return letters.empty() ? U"_" : TrimmedEnd(letters);
}

// Both ends cut to the same length, as on the spines of a dictionary
// ("АИ–АК", "АР–АС"), so that no end reads shorter than its neighbour's.
std::string RangeName(const std::vector<std::string_view>& names, std::size_t first,
                      std::size_t last) {
  const auto upper = [&names](std::size_t i) { return UpperName(names[i]); };
  const auto firstName = upper(first), lastName = upper(last);
  std::optional<std::u32string> before, after;
  if (first > 0) before = upper(first - 1);
  if (last + 1 < names.size()) after = upper(last + 1);
  // Neighbours that share a long beginning are told apart by " (2)" instead.
  const auto size =
      std::min(kMaxRangeEndLetters, std::max(DistinctLength(firstName, before ? &*before : nullptr),
                                             DistinctLength(lastName, after ? &*after : nullptr)));
  const auto from = Prefix(firstName, size), to = Prefix(lastName, size);
  return text::ToUtf8(from == to ? from : from + U"\u2013" + to);
}

fs::path TemporaryName(const fs::path& dir, std::string_view name) {
  return dir / ("." + std::string(name) + ".new");
}

bool WritePlaylist(const fs::path& file, std::string_view header, const Channels& channels,
                   ListedVariants listed, std::string* error) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << header;
  for (std::size_t c = 0; c < channels.Size(); ++c) {
    const auto variants = channels.Variants(c);
    const auto shown = listed == ListedVariants::kAll ? variants : variants.first(1);
    for (const auto& stream : shown) out << stream.Text();
  }
  out.close();
  return out || Fail(error, "cannot write " + file.string());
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

std::vector<ArchivePlace> PlanArchive(const std::vector<std::string_view>& names,
                                      std::size_t filesPerFolder) {
  std::vector<ArchivePlace> places;
  places.reserve(names.size());
  FolderNames folders(kMaxFolderUnits);
  for (std::size_t first = 0; first < names.size(); first += filesPerFolder) {
    const auto last = std::min(first + filesPerFolder, names.size()) - 1;
    const auto folder = folders.Take(RangeName(names, first, last));
    FolderNames files(kMaxFileUnits);
    for (auto i = first; i <= last; ++i) places.push_back({folder, files.Take(names[i], ".m3u")});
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
