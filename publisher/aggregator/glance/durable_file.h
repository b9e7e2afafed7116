// Writing a whole small file so that readers see the old one or the new one,
// never a part: a temporary file beside it, synced, then renamed into place.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace morvesk::aggregator {

// Replaces file with bytes, mode mode whatever the umask. The temporary file
// is named ".NAME.XXXXXX" in file's folder, so that a reader of "*.prom" or
// "*.html" there never takes it; it is removed when anything fails. The
// folder is not made.
bool WriteFileDurably(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                      std::string* error);
// The same, the file given to group, of which the process must be a member,
// before anyone can read it.
bool WriteFileDurably(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                      gid_t group, std::string* error);

}  // namespace morvesk::aggregator
