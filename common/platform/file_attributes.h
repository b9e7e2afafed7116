// What a Windows program may do with whatever stands under a name, judged
// by its attribute bits alone (GetFileAttributesW). Kept free of Windows
// headers so the decision is tested on every platform.
#pragma once

#include <cstdint>

namespace morvesk::platform {

// INVALID_FILE_ATTRIBUTES: nothing there.
inline constexpr std::uint32_t kNoAttributes = 0xFFFFFFFF;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

enum class NameRemoval {
  kNothing,           // no such name
  kKeepFolder,        // a real folder: never removed here
  kDeleteFile,        // a file, or a link to a file (DeleteFileW removes the link)
  kRemoveFolderLink,  // a junction or folder link (RemoveDirectoryW removes the link only)
};

// A reparse point is a link whatever it leads to, so it is removed as such
// and never taken for the folder or file behind it.
constexpr NameRemoval RemovalFor(std::uint32_t attributes) {
  if (attributes == kNoAttributes) return NameRemoval::kNothing;
  const bool folder = (attributes & kAttributeDirectory) != 0;
  const bool link = (attributes & kAttributeReparsePoint) != 0;
  if (folder) return link ? NameRemoval::kRemoveFolderLink : NameRemoval::kKeepFolder;
  return NameRemoval::kDeleteFile;
}

}  // namespace morvesk::platform
