// Scenarios only the Windows build has, run under Wine by tests/wine/run.sh:
// item 2 with the archiver publishers ship, 7-Zip's 7za.exe, in a program
// folder with a Cyrillic name and a blank, under the Russian and the English
// code pages and once more over the earlier tree; archivers that fail or
// cannot start; and the baseboard serial number read through wmic in both of
// its encodings or, with wmic missing, through WMI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/archive_tree.h"
#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/service.h"
#include "tests/support/tempdir.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

ProgramResult RunClient(const fs::path& dir, std::string_view input,
                        const std::vector<std::string>& extraEnv = {}) {
  return RunProgram(MORVESK_BINARY, {}, dir.string(), input, 60, extraEnv);
}

// A helper exe of the cross-build, run under Wine like the program.
ProgramResult RunTool(const std::string& exe, const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> env = extraEnv;
  env.push_back("MORVESK_WINE_EXE=" + Environment("MORVESK_WINE_TOOLS") + "/" + exe);
  return RunProgram(MORVESK_BINARY, {}, fs::temp_directory_path().string(), "", 60, env);
}

void ExpectEndedWell(const ProgramResult& result) {
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.err;
}

// What run.sh made of the bundled corpus with the aggregator, 7-Zip's 7za.exe
// as its archiver: the outputs, and the area they were published into.
fs::path Outputs() { return Environment("MORVESK_WINE_OUTPUTS"); }
fs::path PublishedArea() { return Environment("MORVESK_WINE_AREA"); }

class WineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Environment("WINEPREFIX").empty()) << "run through tests/wine/run.sh";
    ASSERT_TRUE(fs::is_regular_file(Outputs() / "rar.exe")) << "run through tests/wine/run.sh";
  }

  TempDir program_;
};

// Item 2 as shown: the program's lines around the archiver's own, which end
// in 7-Zip's word of success. replacing: a tree of an earlier run was there.
void ExpectItemTwoShown(const ProgramResult& result, bool replacing) {
  ExpectEndedWell(result);
  const std::string before = kBanner + kPrompt + kRunStart + kWaiting + Loaded("content.m3u") +
                             Loaded("content.rar") + Loaded("rar.exe") +
                             (replacing ? kRemoving : "") + kUnpacking;
  const std::string after = kReady + kUnpacked;
  ASSERT_TRUE(result.out.starts_with(before)) << result.out;
  ASSERT_TRUE(result.out.ends_with(after)) << result.out;
  ASSERT_GE(result.out.size(), before.size() + after.size()) << result.out;
  const std::string archiver =
      result.out.substr(before.size(), result.out.size() - before.size() - after.size());
  EXPECT_NE(archiver.find("Everything is Ok"), std::string::npos) << archiver;
}

// What folder holds after item 2: the published playlist, the archive's tree
// as the archive lists it, and nothing else.
void ExpectUnpackedAsPublished(const fs::path& folder) {
  Entries tree = TreeEntries(folder);
  EXPECT_EQ(tree["content.m3u"], Contents(Outputs() / "content.m3u"));
  tree.erase("content.m3u");
  EXPECT_EQ(Differences(tree, ArchiveEntries(Outputs() / "content.rar")),
            std::vector<std::string>{});
}

struct CodePages {
  const char* what;
  const char* locale;  // Wine takes a process's code pages from it
};

// In a program folder with a Cyrillic name and a blank, which the English
// code pages cannot spell: the program and the archiver must use wide names.
class PublishedArchiverTest : public WineTest, public testing::WithParamInterface<CodePages> {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    fs::create_directory(folder_);
  }
  ProgramResult Run(std::string_view input) {
    const std::string locale = GetParam().locale;
    return RunClient(folder_, input, {"LANG=" + locale, "LC_ALL=" + locale});
  }

  const fs::path folder_ = program_.Path() / fs::u8path("Мои плей-листы");
};

// The second run meets the first one's tree with a playlist changed and a
// stray file added: the tree left is the archive's again.
TEST_P(PublishedArchiverTest, ItemTwoUnpacksTheArchiveAsItListsItselfAlsoOverAnEarlierTree) {
  TestService service(PublishedArea());
  ASSERT_TRUE(service.Listening());
  ExpectItemTwoShown(Run("2\n\n"), false);
  ExpectUnpackedAsPublished(folder_);

  const Entries unpacked = TreeEntries(folder_ / "content");
  const auto playlist = std::find_if(unpacked.begin(), unpacked.end(),
                                     [](const auto& entry) { return entry.second.has_value(); });
  ASSERT_NE(playlist, unpacked.end());
  WriteBytes(folder_ / "content" / playlist->first, "changed");
  WriteBytes(folder_ / "content" / "stray.m3u", "stray");
  EXPECT_EQ(Differences(TreeEntries(folder_ / "content"), unpacked),
            (std::vector<std::string>{"differs " + playlist->first, "extra stray.m3u"}));

  ExpectItemTwoShown(Run("2\n\n"), true);
  ExpectUnpackedAsPublished(folder_);
}

INSTANTIATE_TEST_SUITE_P(CodePages, PublishedArchiverTest,
                         testing::Values(CodePages{"russian", "ru_RU.UTF-8"},
                                         CodePages{"english", "en_US.UTF-8"}),
                         [](const testing::TestParamInfo<CodePages>& param) {
                           return param.param.what;
                         });

struct ArchiverFailure {
  const char* what;
  std::string archive;   // served as content.rar
  std::string archiver;  // served as rar.exe; empty: the tar stand-in
  std::string status;    // as the program reports it
};

class ArchiverFailureTest : public WineTest, public testing::WithParamInterface<ArchiverFailure> {};

// CreateProcessW's status reaches the message unchanged, and an archiver
// that Windows cannot start at all counts as cmd.exe's 9009.
TEST_P(ArchiverFailureTest, IsReportedWithItsStatus) {
  TempDir area;
  fs::copy_file(Outputs() / "content.m3u", area / "content.m3u");
  std::ofstream(area / "content.rar", std::ios::binary) << GetParam().archive;
  if (GetParam().archiver.empty()) {
    fs::copy_file(fs::path(Environment("MORVESK_WINE_TOOLS")) / "standin-rar.exe",
                  area / "rar.exe");
  } else {
    std::ofstream(area / "rar.exe", std::ios::binary) << GetParam().archiver;
  }
  TestService service(area.Path());
  ASSERT_TRUE(service.Listening());
  const ProgramResult result = RunClient(program_.Path(), "2\n\n");
  ExpectEndedWell(result);
  EXPECT_TRUE(
      result.out.ends_with("Ошибка извлечения файлов! " + GetParam().status + "\n" + kAborted))
      << result.out;
  EXPECT_FALSE(fs::exists(program_ / "rar.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, ArchiverFailureTest,
    testing::Values(ArchiverFailure{"not_a_program", "", "echo not a program\n", "9009"},
                    ArchiverFailure{"broken_archive", std::string(700, 'x'), "", "2"}),
    [](const testing::TestParamInfo<ArchiverFailure>& param) { return param.param.what; });

// Takes wmic.exe out of the prefix's system folder, puts a replacement (or
// nothing) there, and restores the original afterwards.
class WmicSwap {
 public:
  explicit WmicSwap(const std::optional<fs::path>& replacement) {
    fs::rename(wmic_, saved_);
    if (replacement) fs::copy_file(*replacement, wmic_);
  }
  WmicSwap(const WmicSwap&) = delete;
  WmicSwap& operator=(const WmicSwap&) = delete;
  ~WmicSwap() {
    std::error_code ignored;
    fs::remove(wmic_, ignored);
    fs::rename(saved_, wmic_, ignored);
  }

 private:
  const fs::path folder_ = fs::path(Environment("WINEPREFIX")) / "drive_c/windows/system32/wbem";
  const fs::path wmic_ = folder_ / "wmic.exe";
  const fs::path saved_ = folder_ / "wmic.exe.saved";
};

// Lines without the blanks wmic pads them with.
std::vector<std::string> TrimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(DeviceIdentity, WmicWritingUtf16AndWmiWithoutWmicGiveTheSameSerialNumber) {
  const ProgramResult fromWmic = RunTool("device-report.exe");
  ASSERT_EQ(fromWmic.status, 0) << fromWmic.out << fromWmic.err;
  ASSERT_TRUE(fromWmic.out.starts_with("SerialNumber")) << fromWmic.out;
  const std::vector<std::string> lines = TrimmedLines(fromWmic.out);
  ASSERT_EQ(lines.size(), 2u) << fromWmic.out;

  const WmicSwap hidden(std::nullopt);
  const ProgramResult fromWmi = RunTool("device-report.exe");
  ASSERT_EQ(fromWmi.status, 0) << fromWmi.out << fromWmi.err;
  EXPECT_EQ(TrimmedLines(fromWmi.out), lines) << fromWmi.out;
}

TEST(DeviceIdentity, WmicWritingTheAnsiCodePageIsReadUnderARussianLocale) {
  const WmicSwap fake(fs::path(Environment("MORVESK_WINE_TOOLS")) / "fake-wmic.exe");
  const ProgramResult report =
      RunTool("device-report.exe", {"LANG=ru_RU.UTF-8", "LC_ALL=ru_RU.UTF-8"});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out, "SerialNumber  \n\nЖж-7 Ё  \n\n\n\n");
}

}  // namespace
}  // namespace morvesk::test
