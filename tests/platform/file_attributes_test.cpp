// The Windows decision over attribute bits. Wine does not mark the links it
// makes as reparse points, so what a junction or symbolic link does to the
// Windows program is shown here rather than under Wine.
#include "common/platform/file_attributes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace morvesk::platform {
namespace {

constexpr std::uint32_t kReadOnly = 0x1;
constexpr std::uint32_t kHidden = 0x2;
constexpr std::uint32_t kArchive = 0x20;
constexpr std::uint32_t kNormal = 0x80;

struct AttributeCase {
  const char* what;
  std::uint32_t attributes;
  NameRemoval removal;
};

TEST(FileAttributesTest, LinksAreRemovedAsLinksAndFoldersNever) {
  const AttributeCase cases[] = {
      {"nothing there", kNoAttributes, NameRemoval::kNothing},
      {"plain file", kNormal, NameRemoval::kDeleteFile},
      {"archived hidden file", kArchive | kHidden, NameRemoval::kDeleteFile},
      {"folder", kAttributeDirectory, NameRemoval::kKeepFolder},
      {"read-only folder", kAttributeDirectory | kReadOnly, NameRemoval::kKeepFolder},
      {"junction or folder link", kAttributeDirectory | kAttributeReparsePoint,
       NameRemoval::kRemoveFolderLink},
      {"dangling junction", kAttributeDirectory | kAttributeReparsePoint | kArchive,
       NameRemoval::kRemoveFolderLink},
      {"file link, also dangling", kAttributeReparsePoint | kArchive, NameRemoval::kDeleteFile},
  };
  for (const AttributeCase& c : cases) EXPECT_EQ(RemovalFor(c.attributes), c.removal) << c.what;
}

}  // namespace
}  // namespace morvesk::platform
