// The publisher side's way of failing: bool F(inputs..., Out* out,
// std::string* error), true on success; on false *error holds a plain text
// for the operator's log and the out-parameters are unspecified.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace morvesk::failure {

// Sets *error to why and gives false, for `return Fail(error, "...");`.
inline bool Fail(std::string* error, std::string why) {
  *error = std::move(why);
  return false;
}

// The text of errno as it stands, for the reason after a failed system call.
inline std::string ErrnoText() { return std::strerror(errno); }

}  // namespace morvesk::failure
