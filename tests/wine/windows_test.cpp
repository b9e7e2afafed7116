// Scenarios only the Windows build has, run under Wine by tests/wine/run.sh:
// a program folder with a Cyrillic name and a blank, and the baseboard
// serial number read through wmic in both of its encodings or, with wmic
// missing, through WMI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

ProgramResult RunClient(const fs::path& dir, std::string_view input) {
  return RunProgram(MORVESK_BINARY, {}, dir.string(), input);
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

// The sample file area that run.sh made with the Windows stand-in archiver.
fs::path SampleArea() { return Environment("MORVESK_WINE_SAMPLE"); }

class WineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Environment("WINEPREFIX").empty()) << "run through tests/wine/run.sh";
    ASSERT_TRUE(fs::is_regular_file(SampleArea() / "rar.exe")) << "run through tests/wine/run.sh";
  }

  TempDir program_;
};

TEST_F(WineTest, ProgramFolderWithCyrillicNameAndBlankUnpacksNormally) {
  const fs::path folder = program_.Path() / fs::u8path("Мои плей-листы");
  fs::create_directory(folder);
  TestService service(SampleArea());
  ASSERT_TRUE(service.Listening());
  const ProgramResult result = RunClient(folder, "2\n\n");
  ExpectEndedWell(result);
  EXPECT_TRUE(result.out.ends_with(kReady + kUnpacked)) << result.out;
  EXPECT_TRUE(fs::is_regular_file(folder / "content" / "city24.m3u"));
  EXPECT_TRUE(fs::is_regular_file(folder / "content.m3u"));
  EXPECT_FALSE(fs::exists(folder / "content.rar"));
  EXPECT_FALSE(fs::exists(folder / "rar.exe"));
}

struct ArchiverFailure {
  const char* what;
  std::string archive;   // served as content.rar
  std::string archiver;  // served as rar.exe; empty: the stand-in
  std::string status;    // as the program reports it
};

class ArchiverFailureTest : public WineTest, public testing::WithParamInterface<ArchiverFailure> {};

// CreateProcessW's status reaches the message unchanged, and an archiver
// that Windows cannot start at all counts as cmd.exe's 9009.
TEST_P(ArchiverFailureTest, IsReportedWithItsStatus) {
  TempDir area;
  fs::copy_file(SampleArea() / "content.m3u", area / "content.m3u");
  std::ofstream(area / "content.rar", std::ios::binary) << GetParam().archive;
  if (GetParam().archiver.empty()) {
    fs::copy_file(SampleArea() / "rar.exe", area / "rar.exe");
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
