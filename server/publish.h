// Publication generations: a published file area is a set of never-changed
// generation folders ("g-0000000007-20261214T114500Z") and the list document
// of the current one, "current-list.json". Publishing copies the files into a
// new generation, writes its list (every CRC computed once, names carrying
// the generation folder: "g-…/content.m3u") and switches by renaming the
// list into place, so a client never sees a list and files that disagree.
//
// Errors are values: a PublishResult with a plain text for the operator's log.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server/generations.h"

namespace morvesk::server {

struct PublishOptions {
  std::chrono::seconds grace = std::chrono::minutes(15);  // older generations kept this long
  std::vector<std::string> exclude =
      {};  // file names in source_dir not published (e.g. "report.json")
};

struct PublishResult {
  std::string generation;  // the new generation's folder name under the area; set on success
  std::string error;       // empty on success; a plain text for the operator's log otherwise
};

// Publishes the regular files directly in source_dir (links are followed,
// folders skipped) as a new generation of area, creating area when missing,
// then removes the generations that stopped being current more than
// options.grace ago. Publishers of one area take turns (a lock file in the
// area). Fails, leaving the current generation as it was, when source_dir
// has no file to publish, a name cannot be listed, or a file cannot be copied.
PublishResult PublishGeneration(const std::filesystem::path& area,
                                const std::filesystem::path& source_dir,
                                const PublishOptions& options = {});

}  // namespace morvesk::server
