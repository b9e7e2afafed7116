// The version a Windows program names in its version resource, read from the
// program's bytes without loading it: the service lists a build under the
// version the program itself sends, whatever the service's own version.
//
// Lookups: an empty optional when there is no such version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvesk::service {

// True for a version as the program sends it: 1 to 32 printable ASCII
// characters without blanks.
bool IsVersionText(std::string_view text);

// The "ProductVersion" text of the program's version resource; nullopt for a
// file without one that IsVersionText takes.
std::optional<std::string> ResourceVersion(std::string_view programBytes);

}  // namespace morvesk::service
