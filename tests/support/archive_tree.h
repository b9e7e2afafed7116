// A folder and an archive read as the same kind of listing, so that what an
// archiver unpacked can be held against the archive itself, name by name and
// byte by byte, whatever the archive holds.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvesk::test {

// Path (UTF-8, '/' between folders, no trailing '/') -> the file's bytes, or
// nothing for a folder.
using Entries = std::map<std::string, std::optional<std::string>>;

// Everything below folder, paths relative to it.
Entries TreeEntries(const std::filesystem::path& folder);

// How a ZIP is read: as libarchive reads a file (by its central directory),
// or from its local headers alone, as readers of a stream (and strict ones)
// do.
enum class ZipReading { kAsFile, kLocalHeaders };

// The entries of archive as libarchive reads them (ZIP, tar and the rest;
// only ZIP with kLocalHeaders), with the folders its paths imply. Fails the
// current test (ADD_FAILURE, with libarchive's words) when the archive cannot
// be read whole, and returns what was read before.
Entries ArchiveEntries(const std::filesystem::path& archive, ZipReading zip = ZipReading::kAsFile);

// One line per path that differs: "missing PATH" (expected only), "extra
// PATH" (actual only), "differs PATH" (a file whose bytes, or a path whose
// kind, differ). Empty when the two match.
std::vector<std::string> Differences(const Entries& actual, const Entries& expected);

}  // namespace morvesk::test
