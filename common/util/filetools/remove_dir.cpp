#include "common/util/filetools/remove_dir.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/platform/file.h"
#include "common/text/text.h"

namespace morvesk::filetools {

namespace {

namespace fs = std::filesystem;

// Entries of folder, split into real subfolders and everything else (files,
// and links, which are removed as links and never entered).
struct FolderEntries {
  std::vector<fs::path> subfolders;
  std::vector<fs::path> others;
};

FolderEntries ListFolder(const fs::path& folder) {
  FolderEntries entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& entry = it->path();
    std::error_code statusError;
    const bool isSubfolder = !platform::IsLink(entry) && it->is_directory(statusError);
    (isSubfolder ? entries.subfolders : entries.others).push_back(entry);
  }
  return entries;
}

// Bottom-up: the subfolders are emptied before this folder's files go and
// its then empty subfolders are removed. Failures show in the caller's final
// check that the folder is gone.
void EmptyFolder(const fs::path& folder) {
  const FolderEntries entries = ListFolder(folder);
  for (const fs::path& subfolder : entries.subfolders) EmptyFolder(subfolder);
  for (const fs::path& other : entries.others) platform::RemoveFileOrLink(text::FromFsPath(other));
  std::error_code error;
  for (const fs::path& subfolder : entries.subfolders) fs::remove(subfolder, error);
}

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

bool RemoveDir(const std::string& top, bool SkipRootDir) {
  if (top == "/" || top == "\\") return false;
  const fs::path root = text::ToFsPath(top);
  // What a link leads to is not ours to empty.
  if (platform::IsLink(root)) return platform::RemoveFileOrLink(top) && !platform::IsLink(root);
  if (!IsFolder(root)) return true;
  EmptyFolder(root);
  if (SkipRootDir) return true;
  std::error_code error;
  fs::remove(root, error);
  return !IsFolder(root);
}

}  // namespace morvesk::filetools
