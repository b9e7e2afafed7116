// Files that hold a secret (the protection key, the key secret). As ssh does
// with its keys, such a file is read only when no one but its owner has any
// access to it: a key others could read is a key that has leaked.
//
// Failures: false, with the reason in *error (plain text for the operator's
// log that names the file but never holds its content).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvesk::service {

// At most limit bytes of the regular file, which what names in an error ("the
// protection key file").
bool ReadSecretFile(const std::string& file, std::string_view what, std::size_t limit,
                    std::string* bytes, std::string* error);

}  // namespace morvesk::service
