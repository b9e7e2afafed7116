// The archive as strict readers take it: read local header by local header,
// as streaming readers do, and through the central directory, with Zip64
// past 65,535 entries.
#include "publisher/aggregator/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/archive_tree.h"
#include "tests/support/tempdir.h"

namespace morvesk::aggregator {
namespace {

using test::Contents;

constexpr std::time_t k2000 = 946684800;  // 2000-01-01 00:00 UTC

std::uint64_t Little(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Entry {
  std::string name, data;
};

// What a reader should find: folders without their "/", files with their bytes.
test::Entries Expected(const std::vector<Entry>& written) {
  test::Entries entries;
  for (const auto& entry : written) {
    if (entry.name.ends_with('/')) {
      entries.emplace(entry.name.substr(0, entry.name.size() - 1), std::nullopt);
    } else {
      entries.emplace(entry.name, entry.data);
    }
  }
  return entries;
}

TEST(ZipWriterTest, EveryLocalHeaderCarriesItsCrcAndSizesAndNoDataDescriptor) {
  test::TempDir dir;
  const std::vector<Entry> written = {{"content/", ""},
                                      {"content/А–Г/", ""},
                                      {"content/А–Г/Первый канал.m3u", "#EXTM3U\r\nhttp://h/1\r\n"},
                                      {"content/А–Г/empty.m3u", ""},
                                      {"content/Ա/", ""},
                                      {"content/Ա/Առաջին ալիք.m3u", std::string(70000, 'x')}};
  ZipWriter zip(dir / "a.zip", k2000);
  for (const auto& entry : written) {
    if (entry.name.ends_with('/')) {
      zip.AddFolder(entry.name.substr(0, entry.name.size() - 1));
    } else {
      zip.AddFile(entry.name, entry.data);
    }
  }
  std::string error;
  ASSERT_TRUE(zip.Close(&error)) << error;

  const auto bytes = Contents(dir / "a.zip");
  std::size_t at = 0;
  for (const auto& entry : written) {
    SCOPED_TRACE(entry.name);
    ASSERT_LE(at + 30, bytes.size());
    EXPECT_EQ(Little(bytes, at, 4), 0x04034B50u);
    EXPECT_EQ(Little(bytes, at + 6, 2), 0x0800u);  // UTF-8 names, no data descriptor
    EXPECT_EQ(Little(bytes, at + 8, 2), 0u);       // stored
    EXPECT_EQ(Little(bytes, at + 10, 2), 0u);      // 00:00
    EXPECT_EQ(Little(bytes, at + 12, 2), 20u << 9 | 1 << 5 | 1);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                           static_cast<uInt>(entry.data.size()));
    EXPECT_EQ(Little(bytes, at + 14, 4), crc);
    EXPECT_EQ(Little(bytes, at + 18, 4), entry.data.size());
    EXPECT_EQ(Little(bytes, at + 22, 4), entry.data.size());
    const auto nameSize = Little(bytes, at + 26, 2);
    const auto extraSize = Little(bytes, at + 28, 2);
    EXPECT_EQ(bytes.substr(at + 30, nameSize), entry.name);
    at += 30 + nameSize + extraSize;
    EXPECT_EQ(bytes.substr(at, entry.data.size()), entry.data);
    at += entry.data.size();
  }
  // Right after the last entry's data: the central directory, no descriptor.
  EXPECT_EQ(Little(bytes, at, 4), 0x02014B50u);

  for (const auto reading : {test::ZipReading::kLocalHeaders, test::ZipReading::kAsFile}) {
    EXPECT_EQ(test::Differences(test::ArchiveEntries(dir / "a.zip", reading), Expected(written)),
              std::vector<std::string>{});
  }
}

TEST(ZipWriterTest, PastSixtyFiveThousandEntriesTheEndRecordsAreZip64) {
  test::TempDir dir;
  constexpr std::size_t kFiles = 70000;
  ZipWriter zip(dir / "many.zip", k2000);
  std::vector<Entry> written = {{"content/", ""}};
  zip.AddFolder("content");
  for (std::size_t i = 0; i < kFiles; ++i) {
    written.push_back({"content/" + std::to_string(i) + ".m3u", "#EXTM3U\r\n" + std::to_string(i)});
    zip.AddFile(written.back().name, written.back().data);
  }
  std::string error;
  ASSERT_TRUE(zip.Close(&error)) << error;
  const auto bytes = Contents(dir / "many.zip");
  // The end record's counts say "see Zip64", whose record holds them.
  const auto end = bytes.size() - 22;
  EXPECT_EQ(Little(bytes, end, 4), 0x06054B50u);
  EXPECT_EQ(Little(bytes, end + 10, 2), 0xFFFFu);
  const auto locator = end - 20;
  EXPECT_EQ(Little(bytes, locator, 4), 0x07064B50u);
  const auto record = Little(bytes, locator + 8, 8);
  EXPECT_EQ(Little(bytes, record, 4), 0x06064B50u);
  EXPECT_EQ(Little(bytes, record + 32, 8), kFiles + 1);

  for (const auto reading : {test::ZipReading::kLocalHeaders, test::ZipReading::kAsFile}) {
    EXPECT_EQ(test::Differences(test::ArchiveEntries(dir / "many.zip", reading), Expected(written)),
              std::vector<std::string>{});
  }
}

TEST(ZipWriterTest, TheSameEntriesGiveTheSameBytesAndAFailureIsSaid) {
  test::TempDir dir;
  for (const char* name : {"one.zip", "two.zip"}) {
    ZipWriter zip(dir / name, k2000);
    zip.AddFolder("content");
    zip.AddFile("content/Канал.m3u", "#EXTM3U\r\n");
    std::string error;
    ASSERT_TRUE(zip.Close(&error)) << error;
  }
  EXPECT_EQ(Contents(dir / "one.zip"), Contents(dir / "two.zip"));

  ZipWriter nowhere(dir / "missing" / "a.zip", k2000);
  EXPECT_FALSE(nowhere.Ok());
  nowhere.AddFile("a", "b");
  std::string error;
  EXPECT_FALSE(nowhere.Close(&error));
  EXPECT_TRUE(error.starts_with("cannot write " + (dir / "missing" / "a.zip").string())) << error;
}

}  // namespace
}  // namespace morvesk::aggregator
