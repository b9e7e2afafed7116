// File and folder names in the archive, made so that every one can be
// created on Windows as it is: a plain file name, unique in its folder
// without regard to case. Total functions: every input gives a usable name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/util/filetools/plain_names.h"

namespace morvesk::aggregator {

// name + extension made plain (filetools::IsPlainFileName holds for the result): each forbidden
// character becomes "_", a trailing "." or " " is dropped, a device name gets a leading "_", and
// name is cut (by whole characters, in one pass) so that the whole fits maxUnits UTF-16 units.
std::string PlainWindowsName(std::string_view name, std::string_view extension = "",
                             std::size_t maxUnits = filetools::kMaxNameUtf16Units);

// The longest prefix of codePoints that takes at most maxUnits UTF-16 units.
std::u32string_view CutToUtf16Units(std::u32string_view codePoints, std::size_t maxUnits);

// Hands out plain names of at most maxUnits UTF-16 units that are unique in
// one folder as Windows compares them: each code point by its simple
// uppercase mapping (so "ı" and "I" are the same name, "ß" and "ss" are not).
// A name already taken gets " (2)", " (3)", ... before the extension.
class FolderNames {
 public:
  explicit FolderNames(std::size_t maxUnits = filetools::kMaxNameUtf16Units)
      : maxUnits_(maxUnits) {}
  std::string Take(std::string_view name, std::string_view extension = "");

 private:
  std::size_t maxUnits_;
  std::unordered_set<std::string> taken_;  // uppercased
  // The next copy number to try for a name, so that many streams of one
  // name cost no search from " (2)" each.
  std::unordered_map<std::string, int> nextCopy_;
};

}  // namespace morvesk::aggregator
