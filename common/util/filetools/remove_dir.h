// Removal of a folder tree, links removed as links and never followed.
//
// Part of the utility library's contract (namespace filetools). Failures:
// false, as below; nothing is thrown.
#pragma once

#include <string>

namespace morvesk::filetools {

// Empties and removes the folder top (keeps the emptied folder when
// SkipRootDir). True when top was no folder to begin with or is gone (or
// emptied); false for "/" and "\" and when top is still a folder. A top
// that is a link (to a folder, to a file, dangling) is removed as a link and
// never entered; true once it is gone.
bool RemoveDir(const std::string& top, bool SkipRootDir = false);

}  // namespace morvesk::filetools
