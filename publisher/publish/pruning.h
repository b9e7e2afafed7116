// What a published area keeps: its current generation, the generations
// retired within their grace period, and nothing a publisher left behind.
// Only the holder of the area's lock calls these, so nothing they remove is
// in use by another publisher.
//
// Nothing here fails: what cannot be removed now, the next publication
// tries again.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace morvesk::publish {

// The names a publisher gives its work in progress inside the area: a
// generation being copied, a list not yet switched to, mirrors' lists read.
inline constexpr char kIncomingPrefix[] = ".incoming-";
inline constexpr char kListTempPrefix[] = ".current-list-";

// Records that generation stops being current now, as its folder's time.
void MarkRetired(const std::filesystem::path& area, const std::string& generation);

// Removes from area what publishers left behind, the generations newer than
// current (never switched to) and those but current retired more than grace
// ago. Without a current generation, only what was left behind and what
// retired before the grace period.
void RemoveStale(const std::filesystem::path& area, const std::optional<std::string>& current,
                 std::chrono::seconds grace);

// Removes a file, or a folder with all it holds (a link as a link).
void RemoveQuietly(const std::filesystem::path& path);

}  // namespace morvesk::publish
