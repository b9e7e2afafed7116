#include "tests/support/archive_tree.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <memory>

#include "tests/support/tempdir.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;

struct ReaderFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// libarchive converts names to the thread's locale, and a name that the
// test's own locale cannot spell would be lost: a UTF-8 one keeps them all.
class Utf8Names {
 public:
  Utf8Names() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (utf8_ != nullptr) previous_ = uselocale(utf8_);
  }
  ~Utf8Names() {
    if (utf8_ == nullptr) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

// The folders above path, which an archive need not list.
void AddParents(const std::string& path, Entries& entries) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    entries.emplace(path.substr(0, slash), std::nullopt);
  }
}

std::string EntryPath(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (utf8 == nullptr) utf8 = archive_entry_pathname(entry);
  std::string path = utf8 != nullptr ? utf8 : "";
  while (path.ends_with('/')) path.pop_back();
  return path;
}

// The current entry's bytes; false when they cannot be read whole.
bool EntryBytes(archive* reader, std::string& bytes) {
  char buffer[64 * 1024];
  la_ssize_t got = 0;
  while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return got == 0;
}

}  // namespace

Entries TreeEntries(const fs::path& folder) {
  Entries entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string path = fs::relative(entry.path(), folder).generic_string();
    if (entry.is_directory()) {
      entries.emplace(path, std::nullopt);
    } else {
      entries.emplace(path, Contents(entry.path()));
    }
  }
  return entries;
}

Entries ArchiveEntries(const fs::path& archive, ZipReading zip) {
  const Utf8Names names;
  Entries entries;
  const Reader reader(archive_read_new());
  if (zip == ZipReading::kLocalHeaders) {
    archive_read_support_format_zip_streamable(reader.get());
  } else {
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
  }
  if (archive_read_open_filename(reader.get(), archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    ADD_FAILURE() << archive << ": " << archive_error_string(reader.get());
    return entries;
  }
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const std::string path = EntryPath(entry);
    AddParents(path, entries);
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      entries.emplace(path, std::nullopt);
      continue;
    }
    std::string bytes;
    if (!EntryBytes(reader.get(), bytes)) break;
    entries.emplace(path, std::move(bytes));
  }
  if (status != ARCHIVE_EOF) {
    ADD_FAILURE() << archive << ": " << archive_error_string(reader.get());
  }
  return entries;
}

std::vector<std::string> Differences(const Entries& actual, const Entries& expected) {
  std::vector<std::string> lines;
  for (const auto& [path, content] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) {
      lines.push_back("missing " + path);
    } else if (found->second != content) {
      lines.push_back("differs " + path);
    }
  }
  for (const auto& [path, content] : actual) {
    if (!expected.contains(path)) lines.push_back("extra " + path);
  }
  return lines;
}

}  // namespace morvesk::test
