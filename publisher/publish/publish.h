// Publication generations: a published file area is a set of never-changed
// generation folders ("g-0000000007-20261214T114500Z") and the list document
// of the current one, "current-list.json". Publishing copies the files into a
// new generation, writes its list (every CRC computed once, names carrying
// the generation folder: "g-…/content.m3u") and switches by renaming the
// list into place, so a client never sees a list and files that disagree.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "publisher/publish/generations.h"

namespace morvesk::publish {

struct PublishOptions {
  std::chrono::seconds grace = std::chrono::minutes(15);  // older generations kept this long
  std::vector<std::string> exclude =
      {};  // file names in source_dir not published (e.g. "report.json")
  // Other machines' areas (see replicate.h): each gets the generation, then
  // each switches, in this order, and this area switches last.
  std::vector<std::string> mirrors = {};
};

struct Publication {
  std::string generation;  // the new generation's folder name under the area
  std::string warning;     // what could not be tidied on a mirror; empty when nothing
};

// Publishes the regular files directly in source_dir (folders skipped) as a
// new read-only generation of area, creating area when missing; replicates
// it to options.mirrors and switches them before area; then removes the
// generations that stopped being current more than options.grace ago, here
// and on the mirrors. Publishers of one area take turns (a lock file in the
// area). Fails, leaving the current generation serving on every machine,
// when source_dir has no file to publish, holds a link or a special file,
// a name cannot be listed (control characters included), a file cannot be
// copied, or a mirror cannot be reached (a mirror already switched is
// switched back). The list and the folders are flushed to disk before and
// after the switch.
bool PublishGeneration(const std::filesystem::path& area, const std::filesystem::path& source_dir,
                       const PublishOptions& options, Publication* publication, std::string* error);

// Sends area's generations and then its current list to every mirror, and
// removes there the generations area no longer has: a new or repaired
// machine catches up. Takes the area's turn like a publisher. A failure
// names the mirror.
bool ReplicateArea(const std::filesystem::path& area, const std::vector<std::string>& mirrors,
                   std::string* error);

}  // namespace morvesk::publish
