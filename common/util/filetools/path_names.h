// File names split by Windows path rules, on the text alone: "\" and "/"
// both separate, a drive ("C:") or UNC prefix ("\\server\share") is set
// aside first. For any path, ExtractName followed by ExtractExt is exactly
// ExtractFullName.
//
// Part of the utility library's contract (namespace filetools), whether or
// not the program calls each function today. No failures: every text has
// its parts.
#pragma once

#include <string>
#include <string_view>

namespace morvesk::filetools {

// ".m3u", or empty.
std::string ExtractExt(std::string_view FileName);
// The final component without its extension.
std::string ExtractName(std::string_view FilePath);
// The final component.
std::string ExtractFullName(std::string_view FilePath);
// The directory part.
std::string ExtractDir(std::string_view FilePath);
// The directory part and one "\".
std::string ExtractPath(std::string_view FilePath);

}  // namespace morvesk::filetools
