// Where each channel's playlist goes in content.rar: folders of ranges of
// names and file names that every Windows can create as they are. Total
// functions, no failure case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvesk::aggregator {

// The longest archive path, content\<folder>\<file>, in UTF-16 units: room
// is left for the user's own folder under Windows' 260.
inline constexpr std::size_t kMaxArchivePathUnits = 180;

// Where one channel's playlist goes: content/<folder>/<file>.
struct ArchivePlace {
  std::string folder;
  std::string file;
};

// Places for the channels of names in their order: runs of at most
// filesPerFolder, each folder named by the first and last names it holds,
// cut to the letters that tell it from its neighbours ("А–Г", "Д–Ж") but
// never inside a bracket (a cut at "РБК (С" moves to "РБК (СПБ)", or to
// "РБК" where the whole bracket is too long), file names from the channel
// names; every name plain on Windows and unique in its folder, every path
// within kMaxArchivePathUnits.
std::vector<ArchivePlace> PlanArchive(const std::vector<std::string_view>& names,
                                      std::size_t filesPerFolder);

}  // namespace morvesk::aggregator
