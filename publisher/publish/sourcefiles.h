// The files a publication takes from its source folder, and their copies:
// regular files only, names free of control characters, copies read-only and
// on disk before anything points at them.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvesk::publish {

struct SourceFile {
  std::filesystem::path path;
  std::string name;
};

// The regular files directly in source, but those named in exclude; folders
// are passed over. Fails when source cannot be read, holds
// none, holds a link or a special file (all named), or a name the area cannot
// serve, that starts with a dot or holds a control character (C0, DEL, C1).
bool SourceFiles(const std::filesystem::path& source, const std::vector<std::string>& exclude,
                 std::vector<SourceFile>* files, std::string* error);

// Copies the regular file from into the new file to, mode 0444, flushed to
// disk.
bool CopyReadOnly(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* error);

// Writes text as the new file to (mode 0644 less the umask), flushed to disk.
bool WriteNewFile(const std::filesystem::path& to, std::string_view text, std::string* error);

// Flushes a file's content, or a folder's entries, to disk.
bool SyncToDisk(const std::filesystem::path& path, std::string* error);

// A name as the operator's log may show it: control bytes as \xNN.
std::string Printable(std::string_view name);
// Names so shown, joined by ", ".
std::string PrintableList(const std::vector<std::string>& names);

}  // namespace morvesk::publish
