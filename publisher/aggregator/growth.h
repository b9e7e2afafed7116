// The brake on a blown-up publication: a new archive far larger than the one
// users download now is held back for the publisher to look at.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace morvesk::aggregator {

// The size of content.rar in the area's current generation, found through
// the area's current list; nullopt when there is none (a first publication).
std::optional<std::uintmax_t> CurrentArchiveBytes(const std::filesystem::path& area);

// Fails when an archive of newBytes may not replace the area's current one:
// it is more than maxGrowth times that. Passes when there is none.
bool CheckGrowth(const std::filesystem::path& area, std::uintmax_t newBytes, double maxGrowth,
                 std::string* error);

}  // namespace morvesk::aggregator
