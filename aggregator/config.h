// What a run does: the command line and the optional configuration file.
//
// The configuration file is one JSON object; every member is optional and
// no other member is accepted (a misspelt one is an error, not a default):
//   "sources"                 list of https/http addresses or file paths,
//                             in order of precedence (relative paths are
//                             taken from the configuration file's folder)
//   "archiver"                the file published as rar.exe
//   "ca_bundle"               PEM file of the authorities trusted for https
//                             sources; default: the system's
//   "max_failed_share"        the run fails when more than this share of the
//                             sources fail; 0 to 1, default 0.5
//   "files_per_folder"        most playlists in one archive folder, default 500
//   "max_source_bytes"        size cap of one source, default 64 MiB
//   "max_redirects"           default 5
//   "connect_timeout_seconds" default 15
//   "wait_timeout_seconds"    longest silence of a source, default 30
//   "total_timeout_seconds"   longest fetch of a source, default 600
//   "allow_private_addresses" true lets sources and stream checks reach
//                             loopback, private and other inward addresses;
//                             default false (address_rule.h)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "aggregator/fetch.h"

namespace morvesk::aggregator {

struct Config {
  std::vector<std::string> sources;
  std::string archiver;
  std::string outDir;
  std::string publishArea;  // empty: do not publish
  double maxFailedShare = 0.5;
  std::size_t filesPerFolder = 500;
  FetchLimits limits;
};

inline constexpr char kUsage[] =
    "usage: morvesk-aggregate [--config FILE] --out DIR [--publish AREA]\n"
    "                         [--source URL_OR_PATH]... [--archiver PATH] [--ca-bundle FILE]\n";

// Reads a configuration file into *config. False with *error when the file
// cannot be read or holds what is not described above.
bool LoadConfigFile(const std::string& file, Config* config, std::string* error);

// The command line after the program name: --config is read first, then
// --source adds to its sources and --archiver, --ca-bundle replace its
// values. nullopt with *error for an unknown or incomplete command line, a
// bad configuration file, or no --out.
std::optional<Config> ParseCommandLine(const std::vector<std::string>& args, std::string* error);

}  // namespace morvesk::aggregator
