// Copies of a published area on other machines ("mirrors"), kept with rsync:
// over ssh as [USER@]HOST:AREA, or a local folder, or an rsync daemon
// (rsync://HOST[:PORT]/MODULE/PATH). Only generation folders and the list
// travel; the lock, leftovers and anything else in the area stay behind.
// rsync runs as a child process from an argument vector, never a shell.
//
// Failures: false, with the reason in *error (plain text for the operator's
// log, naming the mirror).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvesk::publish {

// False when destination cannot be a mirror of area: a part of it could pass
// for an option of rsync or ssh, it holds a control character, names no
// folder or is area itself.
bool CheckMirror(std::string_view destination, const std::filesystem::path& area,
                 std::string* error);

// Copies every generation folder of area that a mirror lacks to each mirror,
// files durable before rsync ends. Stops at the first mirror that fails.
bool SendGenerations(const std::filesystem::path& area, const std::vector<std::string>& mirrors,
                     std::string* error);

// Sends list (a file named current-list.json) as each mirror's current list, mirror by mirror in
// the given order; rsync writes it under a temporary name and renames it into place, so each mirror
// switches at once. Stops at the first failure; *switched then counts the mirrors that did switch.
bool SendList(const std::filesystem::path& list, const std::vector<std::string>& mirrors,
              std::size_t* switched, std::string* error);

// Removes from each mirror the generation folders area no longer has. Tries
// every mirror; the failures joined by "; ".
bool PruneGenerations(const std::filesystem::path& area, const std::vector<std::string>& mirrors,
                      std::string* error);

}  // namespace morvesk::publish
