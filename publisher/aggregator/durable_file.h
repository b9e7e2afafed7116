// Files the aggregator writes for itself (the run report, checks.jsonl, the
// checks' state, the playlist before it goes into place, the run history,
// the status page, node_exporter's textfile), each in one way: the bytes go
// to a temporary file beside it, which is flushed to disk and renamed over
// the file, and then the folder is flushed, as leveldb's SetCurrentFile
// does. Readers and a crash see the old file or the new one whole, never a
// part of one; on failure the temporary file is removed and the old file
// stays.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace morvesk::aggregator {

// Readable by the publisher's group only: for files that name every source
// or stream, which are not for everyone.
inline constexpr mode_t kPrivateFileMode = 0640;

// Takes a file's bytes piece by piece, buffered.
class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  // False once a write failed; later pieces are dropped.
  bool Put(std::string_view bytes);
  // Writes what is buffered; false when this or an earlier write failed.
  bool Flush();
  const std::string& Failure() const { return failure_; }

 private:
  bool WriteOut(std::string_view bytes);

  int fd_;
  std::string buffer_;
  std::string failure_;  // the first failed write's reason
};

// Replaces file with what fill puts into its writer, the file then having
// exactly mode whatever the umask or an older file's mode. The temporary
// file is ".NAME.XXXXXX" in file's folder, made anew, so that a reader of
// "*.prom" or "*.html" there never takes it. Fails when the folder cannot
// take it (the folder is not made), when a write, the flush or the rename
// fails, or when fill gives false. A folder that cannot be flushed after the
// rename is no failure: the new file is in place.
bool WriteFileDurably(const std::filesystem::path& file,
                      const std::function<bool(FileWriter&)>& fill, mode_t mode,
                      std::string* error);
// The same for bytes known at once.
bool WriteFileDurably(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                      std::string* error);
// The same, the file given to group, of which the process must be a member,
// before anything is in it.
bool WriteFileDurably(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                      gid_t group, std::string* error);

}  // namespace morvesk::aggregator
