// The name operations on any path. Name and extension make the full name,
// the path is the directory and one backslash, and for UTF-8 input every
// part is cut from the input itself: the final component from its end, the
// directory from its start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text/text.h"
#include "common/util/filetools/path_names.h"
#include "fuzz/fuzz_support.h"

namespace {

using morvesk::fuzz::Require;
namespace filetools = morvesk::filetools;

bool HasSeparator(std::string_view text) {
  return text.find_first_of("/\\") != std::string_view::npos;
}

bool OnlyDots(std::string_view text) {
  return text.find_first_not_of('.') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string full = filetools::ExtractFullName(path);
  const std::string name = filetools::ExtractName(path);
  const std::string ext = filetools::ExtractExt(path);
  const std::string dir = filetools::ExtractDir(path);
  const std::string withSlash = filetools::ExtractPath(path);

  Require(name + ext == full, "ExtractName + ExtractExt == ExtractFullName");
  Require(withSlash == dir + "\\", "ExtractPath == ExtractDir + backslash");
  Require(!HasSeparator(full), "the final component holds no separator");
  Require(ext.empty() || (ext[0] == '.' && ext.find('.', 1) == std::string::npos),
          "an extension is empty or one dot and what follows it");
  Require(ext.empty() || !OnlyDots(name), "an extension needs something other than dots before it");
  if (!morvesk::text::IsValidUtf8(path)) return 0;

  Require(path.ends_with(full), "the final component ends the path");
  Require(path.starts_with(dir), "the directory part starts the path");
  Require(dir.size() + full.size() <= path.size(), "directory and final component do not overlap");
  return 0;
}
