// The real program against the real local playlist service on 127.0.0.1,
// driven through its console in a fresh folder: the download runs of items 1
// and 2 with the sample file area and its stand-in archiver, a file failing
// its CRC, scripted lists, and a service that does not know the key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "publisher/service/messages.h"
#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/service.h"
#include "tests/support/tempdir.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;

// Names of everything below folder, relative to it.
std::set<std::string> Tree(const fs::path& folder) {
  // A set makes the comparison independent of the order in which the file system lists entries.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders get entries of their own, so an expected set has to name "content" as well as the
    // files in it. The generic form keeps forward slashes on Windows too.
    names.insert(fs::relative(entry.path(), folder).generic_string());
  }
  return names;
}

// Everything but the list keeps its default. A scripted list lets a test state CRCs that do not
// fit the files, or leave files of the area out.
ServiceOptions ListedBy(const fs::path& listFile) {
  ServiceOptions options;
  options.listFile = listFile;
  return options;
}

// No arguments are passed; dir is the working folder, and therefore where downloads land. Input
// that runs out is end of input to the program.
ProgramResult RunClient(const TempDir& dir, std::string_view input) {
  return RunProgram(MORVESK_BINARY, {}, dir.Path().string(), input);
}

// Banner and menu prompt, as the program writes them before it reads an item.
const std::string& MenuScreen() {
  // Runs the program once, on first use, and keeps the result for all later calls. It has a folder
  // of its own, so a test's program folder stays untouched.
  static const std::string screen = [] {
    TempDir dir;
    return RunClient(dir, "4\n").out;
  }();
  return screen;
}

// The sample area is made once and shared by the suite, while program_ is new for each test
// because the framework builds a new fixture object every time. Tests must therefore only read the
// sample area and may write to program_ freely.
class ServiceEndToEndTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = new TempDir;
    // The script fills the "files" folder named in its argument. The source folder macro must be a
    // string literal, since it is joined with the path at compile time.
    const ProgramResult made =
        RunProgram(MORVESK_SOURCE_DIR "/scripts/make-sample.sh", {(*sample_ / "files").string()},
                   sample_->Path().string(), "");
    ASSERT_EQ(made.status, 0) << made.err;
  }
  static void TearDownTestSuite() {
    delete sample_;
    sample_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite; outside them sample_ is null.
  static fs::path SampleArea() { return *sample_ / "files"; }

  void ExpectEndedWell(const ProgramResult& result) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(result.out.rfind(MenuScreen(), 0), 0u) << result.out;
  }
  // What the program wrote after its menu.
  std::string AfterMenu(const ProgramResult& result) {
    // ExpectEndedWell does not stop a test, so output shorter than the menu can get here. Without
    // the minimum, substr would throw; with it the result is empty and the comparison fails
    // readably.
    return result.out.substr(std::min(MenuScreen().size(), result.out.size()));
  }

  static TempDir* sample_;
  TempDir program_;
};

TempDir* ServiceEndToEndTest::sample_ = nullptr;

TEST_F(ServiceEndToEndTest, ItemOneDownloadsAndVerifiesThePlaylistsButNoExecutable) {
  TestService service(SampleArea());
  // Fatal, because without a listener the program would only report a missing reply and every
  // later check would mislead.
  ASSERT_TRUE(service.Listening());
  const ProgramResult result = RunClient(program_, "1\n\n");
  ExpectEndedWell(result);
  EXPECT_EQ(AfterMenu(result),
            kRunStart + kWaiting + Loaded("content.m3u") + Loaded("content.rar") + kAllLoaded);
  EXPECT_EQ(Tree(program_.Path()), (std::set<std::string>{"content.m3u", "content.rar"}));
  EXPECT_EQ(Contents(program_ / "content.m3u"), Contents(SampleArea() / "content.m3u"));
  EXPECT_EQ(Contents(program_ / "content.rar"), Contents(SampleArea() / "content.rar"));
  // The folder listing alone would not show an executable that was fetched and then deleted; the
  // service's log does.
  EXPECT_FALSE(service.WasRequested("/morvesk/rar.exe")) << service.Log();
}

TEST_F(ServiceEndToEndTest, ItemTwoUnpacksTheArchiveWithTheDeliveredArchiver) {
  TestService service(SampleArea());
  ASSERT_TRUE(service.Listening());
  const ProgramResult result = RunClient(program_, "2\n\n");
  ExpectEndedWell(result);
  // The "Extracting" line is written by the archiver itself and reaches the same output, between
  // the program's own messages.
  EXPECT_EQ(AfterMenu(result), kRunStart + kWaiting + Loaded("content.m3u") +
                                   Loaded("content.rar") + Loaded("rar.exe") + kUnpacking +
                                   "Extracting from content.rar\n" + kReady + kUnpacked);
  // content.rar and rar.exe were downloaded but are absent here: a successful unpacking ends with
  // both deleted.
  EXPECT_EQ(Tree(program_.Path()),
            (std::set<std::string>{"content.m3u", "content", "content/cartoon-parade.m3u",
                                   "content/city24.m3u", "content/north-tv.m3u",
                                   "content/radio-mayak-test.m3u", "content/river.m3u"}));
  EXPECT_EQ(Contents(program_ / "content.m3u"), Contents(SampleArea() / "content.m3u"));
  EXPECT_NE(Contents(program_ / "content" / "city24.m3u").find("http://example.com/live/city24/"),
            std::string::npos);
}

TEST_F(ServiceEndToEndTest, ACrcMismatchInTheSecondOfThreeEntriesStopsTheRun) {
  TempDir scripted;
  WriteBytes(scripted / "area" / "content.m3u", "abc");
  WriteBytes(scripted / "area" / "content.rar", "archive");
  WriteBytes(scripted / "area" / "lists" / "tv.m3u", "never fetched");
  // 352441C2 is the CRC-32 of "abc", so the first entry passes. DEADBEEF does not fit "archive".
  // The third CRC is never compared, because the run stops before that file is requested.
  WriteBytes(
      scripted / "list.json",
      R"({"files_list": [{"name": "content.m3u", "crc": "352441C2"},)"
      "\n"
      R"( {"name": "content.rar", "crc": "DEADBEEF"}, {"name": "lists/tv.m3u", "crc": "1"}]})");
  TestService service(scripted / "area", ListedBy(scripted / "list.json"));
  ASSERT_TRUE(service.Listening());
  const ProgramResult result = RunClient(program_, "1\n\n");
  ExpectEndedWell(result);
  EXPECT_EQ(AfterMenu(result), kRunStart + kWaiting + Loaded("content.m3u") +
                                   Failed("content.rar", kBadCrc) + kAborted);
  // A file that fails its check stays in the folder with the bytes received.
  EXPECT_EQ(Contents(program_ / "content.rar"), "archive");
  EXPECT_TRUE(service.WasRequested("/morvesk/content.rar"));
  EXPECT_FALSE(service.WasRequested("/morvesk/lists/tv.m3u")) << service.Log();
}

TEST_F(ServiceEndToEndTest, ListedFoldersAndCapitalExtensionsAreFetchedAsTheirExtensionSays) {
  TempDir scripted;
  WriteBytes(scripted / "area" / "lists" / "tv.m3u", "c");
  WriteBytes(scripted / "area" / "tools" / "RAR.EXE", "ob");
  WriteBytes(scripted / "area" / "rar.exe", "never fetched in item 1");
  WriteBytes(scripted / "area" / "empty.m3u", "");
  // CRC texts carry no leading zeros: that of "c" is 6B9DF6F, seven digits, and that of "ob" is
  // 65E3. An empty file has the empty text. The "0" for rar.exe goes unchecked, as item 1 passes
  // over that entry.
  WriteBytes(
      scripted / "list.json",
      R"({"files_list": [{"name": "rar.exe", "crc": "0"}, {"name": "lists/tv.m3u", "crc": "6B9DF6F"},)"
      R"( {"name": "tools/RAR.EXE", "crc": "65E3"}, {"name": "empty.m3u", "crc": ""}]})");
  TestService service(scripted / "area", ListedBy(scripted / "list.json"));
  ASSERT_TRUE(service.Listening());
  const ProgramResult result = RunClient(program_, "1\n\n");
  ExpectEndedWell(result);
  // Content is stored as "content" plus the listed extension, its case kept and its folder
  // dropped. The first and third lines therefore name the same file.
  EXPECT_EQ(AfterMenu(result), kRunStart + kWaiting + Loaded("content.m3u") +
                                   Loaded("content.EXE") + Loaded("content.m3u") + kAllLoaded);
  EXPECT_EQ(Tree(program_.Path()), (std::set<std::string>{"content.m3u", "content.EXE"}));
  // lists/tv.m3u and empty.m3u share this destination; the later, empty one replaces the "c" of
  // the earlier.
  EXPECT_EQ(Contents(program_ / "content.m3u"), "");
  EXPECT_EQ(Contents(program_ / "content.EXE"), "ob");
  EXPECT_FALSE(service.WasRequested("/morvesk/rar.exe")) << service.Log();
}

TEST_F(ServiceEndToEndTest, AServiceWithAnotherProtectionKeyIsShownItsOwnText) {
  ServiceOptions otherKey;
  otherKey.protectKey = "another-key-18-chr";
  TestService service(SampleArea(), otherKey);
  ASSERT_TRUE(service.Listening());
  const ProgramResult result = RunClient(program_, "1\n\n");
  ExpectEndedWell(result);
  // The refusal is the service's wording, taken from its own constants; the program adds the line
  // break and its closing text.
  EXPECT_EQ(AfterMenu(result),
            kRunStart + std::string(service::messages::kWrongClient) + "\n" + kAborted);
  EXPECT_TRUE(Tree(program_.Path()).empty());
  EXPECT_FALSE(service.WasRequested("/morvesk/content.m3u"));
}

// The program as built, listed by the service's own command, and a copy with
// one byte of its compiler note changed, which runs the same but is no
// build the publisher handed out.
TEST_F(ServiceEndToEndTest, OnlyAListedBuildGetsItsFilesAndAnotherIsToldWhereTheCurrentOneIs) {
  TempDir builds;
  // The relative name "known-builds" resolves in the builds folder, the command's working
  // directory.
  const ProgramResult listed = RunProgram(
      MORVESK_SERVICE_BINARY, {"known-builds", "add", "--file", "known-builds", MORVESK_BINARY},
      builds.Path().string(), "");
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The file is new, so its whole content is the one entry just added, line break included.
  EXPECT_EQ(listed.out, "added " + Contents(builds / "known-builds"));
  std::string changed = Contents(MORVESK_BINARY);
  const std::size_t note = changed.find("GCC: (");
  // Must be fatal: npos + 2 wraps around to 1, and the change below would then damage the start of
  // the executable.
  ASSERT_NE(note, std::string::npos);
  // Turns "GCC" into "GCD". The length stays the same, so nothing else in the executable moves.
  changed[note + 2] = 'D';
  WriteBytes(builds / "changed" / "morvesk", changed);
  // The copy is written as plain bytes; the owner needs the execute right to start it.
  fs::permissions(builds / "changed" / "morvesk", fs::perms::owner_all);

  ServiceOptions options;
  options.knownBuilds = builds / "known-builds";
  options.currentProgramUrl = "https://example.org/morvesk.exe";
  TestService service(SampleArea(), options);
  ASSERT_TRUE(service.Listening());
  const ProgramResult known = RunClient(program_, "1\n\n");
  ExpectEndedWell(known);
  EXPECT_EQ(AfterMenu(known), kItemOneDone);
  // Both runs use one service and one log. This length marks where the second run's entries begin.
  const std::size_t knownLog = service.Log().size();

  // A second folder, since program_ already holds the files of the accepted run and could not show
  // that this one fetched nothing.
  TempDir otherFolder;
  const ProgramResult other = RunProgram((builds / "changed" / "morvesk").string(), {},
                                         otherFolder.Path().string(), "1\n\n");
  ExpectEndedWell(other);
  EXPECT_EQ(AfterMenu(other),
            kRunStart +
                "Ошибка! Эта версия программы устарела или изменена! Скачайте текущую версию: "
                "https://example.org/morvesk.exe\n" +
                kAborted);
  EXPECT_TRUE(Tree(otherFolder.Path()).empty());
  const std::string otherLog = service.Log().substr(knownLog);
  EXPECT_NE(otherLog.find("query_key refused: unknown build"), std::string::npos) << otherLog;
  // The refusal comes at the key exchange, so no file request may follow it in this part of the
  // log.
  EXPECT_EQ(otherLog.find("GET "), std::string::npos) << otherLog;
}

}  // namespace
}  // namespace morvesk::test
