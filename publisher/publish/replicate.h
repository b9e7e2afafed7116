// Copies of a published area on other machines ("mirrors"), kept with rsync:
// over ssh as [USER@]HOST:AREA, or a local folder, or an rsync daemon
// (rsync://HOST[:PORT]/MODULE/PATH). Only generation folders and the list
// travel; the lock, leftovers and anything else in the area stay behind.
// rsync runs as a child process from an argument vector, never a shell, and
// is killed when it is still running at the deadline it is given.
//
// Failures: false, with the reason in *error (plain text for the operator's
// log, naming the mirror).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publisher/publish/deadline.h"

namespace morvesk::publish {

// False when destination cannot be a mirror of area: a part of it could pass
// for an option of rsync or ssh, it holds a control character, names no
// folder or is area itself.
bool CheckMirror(std::string_view destination, const std::filesystem::path& area,
                 std::string* error);

// How far SendGenerations got, for a caller that must undo it.
struct Sent {
  // The generation each mirror's list named (nullopt: none), for the mirrors
  // read so far, in their order.
  std::vector<std::optional<std::string>> served;
  // The mirrors it may have changed, the one that failed included.
  std::size_t reached = 0;
};

// Gives every mirror area's generation folders. First it reads which
// generation each mirror's list names; then, mirror by mirror, it removes
// the generation folders area does not have, but that one, before it copies
// those the mirror lacks, files durable before rsync ends. Stops at the first
// mirror that fails.
bool SendGenerations(const std::filesystem::path& area, const std::vector<std::string>& mirrors,
                     const Deadline& deadline, Sent* sent, std::string* error);

// Sends list (a file named current-list.json) as each mirror's current list,
// mirror by mirror in the given order; rsync writes it under a temporary name
// and renames it into place, so each mirror switches at once. Stops at the
// first failure; *switched then counts the mirrors that did switch.
bool SendList(const std::filesystem::path& list, const std::vector<std::string>& mirrors,
              const Deadline& deadline, std::size_t* switched, std::string* error);

// Removes from each mirror the generation folders area no longer has. Tries
// every mirror; the failures joined by "; ".
bool PruneGenerations(const std::filesystem::path& area, const std::vector<std::string>& mirrors,
                      const Deadline& deadline, std::string* error);

// Removes the folder generation from each mirror, and nothing else. Tries
// every mirror; the failures joined by "; ".
bool RemoveGeneration(const std::filesystem::path& area, const std::string& generation,
                      const std::vector<std::string>& mirrors, const Deadline& deadline,
                      std::string* error);

}  // namespace morvesk::publish
