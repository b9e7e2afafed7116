#include "common/util/readfile.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/platform/file.h"

namespace morvesk::readfile {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

// Records what went wrong and gives false, for `return StopWith(failure, ...);`.
bool StopWith(ReadFailure* failure, ReadFailure what) {
  *failure = what;
  return false;
}

}  // namespace

bool ReadCapped(std::FILE* file, std::uint64_t maxBytes, std::string* bytes, ReadFailure* failure) {
  bytes->clear();
  std::vector<char> piece(kPieceBytes);
  // One byte past the cap is asked for, to tell "exactly the cap" from "more".
  const std::uint64_t wanted = maxBytes == kNoCap ? kNoCap : maxBytes + 1;
  while (bytes->size() < wanted) {
    const auto ask =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), wanted - bytes->size()));
    const std::size_t got = std::fread(piece.data(), 1, ask, file);
    bytes->append(piece.data(), got);
    if (got < ask) break;
  }
  if (std::ferror(file)) return StopWith(failure, ReadFailure::kCannotRead);
  if (bytes->size() > maxBytes) return StopWith(failure, ReadFailure::kTooLarge);
  return true;
}

bool ReadFileCapped(const std::string& fileName, std::uint64_t maxBytes, std::string* bytes,
                    ReadFailure* failure) {
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(platform::OpenFile(fileName, "rb"),
                                                                std::fclose);
  if (!file) return StopWith(failure, ReadFailure::kCannotOpen);
  return ReadCapped(file.get(), maxBytes, bytes, failure);
}

}  // namespace morvesk::readfile
