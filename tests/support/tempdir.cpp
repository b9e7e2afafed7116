/*
 * Makes scratch folders and byte-exact files for tests. path_ is set only after mkdtemp succeeds,
 * so an empty path_ marks a failed construction, and the destructor then removes nothing.
 */
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace morvesk::test {

TempDir::TempDir() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) {
    ADD_FAILURE() << "no temporary directory: " << error.message();
    return;
  }
  std::string pattern = (base / "morvesk-test-XXXXXX").string();
  // mkdtemp replaces the X's inside pattern's own buffer, so pattern is the real folder name only
  // after success.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a folder like " << pattern;
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code error;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, error);
}

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

bool WriteFileWithMode(const std::filesystem::path& file, std::string_view bytes,
                       std::filesystem::perms mode) {
  WriteBytes(file, bytes);
  std::error_code error;
  std::filesystem::permissions(file, mode, error);
  // WriteBytes returns nothing, so reading back is what catches a failed write.
  return !error && Contents(file) == bytes;
}

}  // namespace morvesk::test
