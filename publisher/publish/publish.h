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

inline constexpr std::chrono::seconds kDefaultDeadline = std::chrono::minutes(5);

struct PublishOptions {
  // Generations that stopped being current are kept this long.
  std::chrono::seconds grace = std::chrono::minutes(15);
  // File names in sourceDir not published (e.g. "report.json").
  std::vector<std::string> exclude = {};
  // Other machines' areas (see replicate.h): each gets the generation, then
  // each switches, in this order, and this area switches last.
  std::vector<std::string> mirrors = {};
  // How long a publication may take up to its last switch, its wait for the
  // area's lock included. When it fails, putting the machines back and
  // removing its generation get as long again.
  std::chrono::seconds deadline = kDefaultDeadline;
};

struct Publication {
  // The new generation's folder name under the area.
  std::string generation;
  // What could not be tidied, or flushed after the switch; empty when nothing.
  std::string warning;
};

// Publishes the regular files directly in sourceDir (folders skipped) as a
// new read-only generation of area, creating area when missing. First it
// removes what publications left behind and the generations retired more
// than options.grace ago, here and then on each mirror; it replicates the
// new generation to options.mirrors and switches them before area; then it
// removes the generations retired since, here and on the mirrors.
// Publishers of one area take turns (a lock file in the area). Fails, with
// the current generation serving on every machine and the new one removed,
// when sourceDir has no file to publish, holds a link or a special file, a
// name cannot be listed (control characters included), a file cannot be
// copied, a machine cannot be reached or switched, or the deadline passes:
// machines already switched are switched back, and where one cannot be, the
// error says which machine serves which generation. The list and the folders
// are flushed to disk before and after the switch.
bool PublishGeneration(const std::filesystem::path& area, const std::filesystem::path& sourceDir,
                       const PublishOptions& options, Publication* publication, std::string* error);

// Sends area's generations and then its current list to every mirror of
// options, and removes there the generations area no longer has: a new or
// repaired machine catches up. Takes the area's turn like a publisher, and
// ends within options.deadline. A failure names the mirror.
bool ReplicateArea(const std::filesystem::path& area, const PublishOptions& options,
                   std::string* error);

}  // namespace morvesk::publish
