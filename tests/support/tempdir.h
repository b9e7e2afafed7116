// A fresh, empty folder for one test, removed with everything in it when the
// object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvesk::test {

class TempDir {
 public:
  // Creates a new folder under the system's temporary directory; fails the
  // current test (ADD_FAILURE) when that is impossible, leaving Path() empty.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // path / name, for files and folders inside it.
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The bytes of file; empty when it cannot be read.
std::string Contents(const std::filesystem::path& file);

// Writes bytes to file, creating the folders it needs.
void WriteBytes(const std::filesystem::path& file, std::string_view bytes);

// Writes bytes to file, which then has mode (0600: readable by its owner only,
// as secret files must be); false when that fails.
bool WriteFileWithMode(const std::filesystem::path& file, std::string_view bytes,
                       std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);

}  // namespace morvesk::test
