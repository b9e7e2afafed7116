// What the aggregator publishes, served as deployed (scripts/serve.sh) and
// fetched and unpacked by the real program's item 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/service.h"
#include "tests/support/tempdir.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;

// The stream addresses of a playlist the aggregator wrote.
std::vector<std::string> Addresses(const std::string& playlist) {
  // A line counts only once its CRLF is found, so a last line without one is dropped. An empty
  // line comes through as an empty address, since the character at its start is the carriage
  // return and not '#'.
  std::vector<std::string> addresses;
  std::size_t at = 0;
  for (auto end = playlist.find("\r\n"); end != std::string::npos;
       at = end + 2, end = playlist.find("\r\n", at)) {
    if (playlist[at] != '#') addresses.push_back(playlist.substr(at, end - at));
  }
  return addresses;
}

TEST(ServedTest, ItemTwoUnpacksOnePlaylistPerStreamFromAPublishedRun) {
  TempDir dir;
  // The POSIX stand-in archiver of the sample area is what gets published,
  // which only a configuration for tests lets through.
  const auto made = RunProgram(MORVESK_SOURCE_DIR "/scripts/make-sample.sh",
                               {(dir / "sample").string()}, ".", "");
  ASSERT_EQ(made.status, 0) << made.err;
  WriteBytes(dir / "aggregate.json", R"({"allow_any_archiver": true})");
  std::vector<std::string> args = {"--config",       (dir / "aggregate.json").string(),
                                   "--out",          (dir / "out").string(),
                                   "--publish",      (dir / "area").string(),
                                   "--archiver",     (dir / "sample" / "rar.exe").string(),
                                   "--textfile-dir", dir.Path().string()};
  for (const auto& file : fs::directory_iterator(MORVESK_SOURCE_DIR "/tests/aggregator/corpus")) {
    if (file.path().extension() == ".m3u") args.insert(args.end(), {"--source", file.path()});
  }
  const auto aggregated = RunProgram(MORVESK_AGGREGATE_BINARY, args, dir.Path().string(), "");
  ASSERT_EQ(aggregated.status, 0) << aggregated.err;

  ServedLayout layout(dir / "area");
  ASSERT_TRUE(layout.Serving());
  TempDir user;
  const auto run = RunProgram(MORVESK_BINARY, {}, user.Path().string(), "2\n\n");
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.ends_with(kUnpacked)) << run.out;

  const auto playlist = Contents(dir / "out" / "content.m3u");
  EXPECT_EQ(Contents(user / "content.m3u"), playlist);
  EXPECT_FALSE(fs::exists(user / "content.rar"));
  // One playlist per channel, which starts with the variant content.m3u
  // lists; every stream of the corpus in one of them.
  std::multiset<std::string> unpacked, best;
  for (const auto& entry : fs::recursive_directory_iterator(user / "content")) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(entry.path().parent_path().parent_path(), user / "content") << entry.path();
    const auto addresses = Addresses(Contents(entry.path()));
    ASSERT_GE(addresses.size(), 1u) << entry.path();
    best.insert(addresses.front());
    unpacked.insert(addresses.begin(), addresses.end());
  }
  const auto listed = Addresses(playlist);
  EXPECT_EQ(best, std::multiset<std::string>(listed.begin(), listed.end()));
  std::multiset<std::string> corpus;
  for (const auto& file : fs::directory_iterator(MORVESK_SOURCE_DIR "/tests/aggregator/corpus")) {
    if (file.path().extension() != ".m3u") continue;
    const auto text = Contents(file.path());
    std::size_t at = 0;
    for (auto end = text.find('\n'); end != std::string::npos;
         at = end + 1, end = text.find('\n', at)) {
      if (end > at && text[at] != '#') corpus.insert(text.substr(at, end - at));
    }
  }
  EXPECT_EQ(unpacked, corpus);
  EXPECT_LT(listed.size(), corpus.size());
}

}  // namespace
}  // namespace morvesk::test
