// File and folder names in the archive, made so that every one can be
// created on Windows as it is: a plain file name, unique in its folder
// without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace morvesk::aggregator {

// name + extension made plain (filetools::IsPlainFileName holds for the result): each forbidden
// character becomes "_", a trailing "." or " " is dropped, a device name gets a leading "_", and
// name is shortened (by whole characters) until the whole fits 255 UTF-16 units.
std::string PlainWindowsName(std::string_view name, std::string_view extension = "");

// Hands out plain names that are unique in one folder, as Windows compares
// them (case folded): a name already taken gets " (2)", " (3)", ... before
// the extension.
class FolderNames {
 public:
  std::string Take(std::string_view name, std::string_view extension = "");

 private:
  std::unordered_set<std::string> taken_;  // case-folded
  // The next copy number to try for a name, so that many streams of one
  // name cost no search from " (2)" each.
  std::unordered_map<std::string, int> nextCopy_;
};

}  // namespace morvesk::aggregator
