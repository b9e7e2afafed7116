// The real program driven through its console in a fresh folder: the menu,
// its validation, the about text, the deletions of a run and the endings.
// No playlist service runs here, so a run ends at the first exchange.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/support/param_name.h"
#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/tempdir.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;

// Everything items 1 and 2 write after the menu prompt when nothing answers. Both DownloadRun
// tests compare the whole output with it, so one extra line anywhere in a run fails them.
const std::string kRunWithoutService = kRunStart + kNoReply + "\n" + kAborted;

// Starts the program without arguments, in dir as its working folder. The input is all the console
// ever delivers: once it is used up, the program meets end of input.
ProgramResult RunIn(const TempDir& dir, std::string_view input) {
  return RunProgram(MORVESK_BINARY, {}, dir.Path().string(), input);
}

// Holds for refused lines and aborted runs too: the program reports those in its text, not in its
// exit status. These checks are not fatal, so the caller still goes on to compare the output.
void ExpectEndedWell(const ProgramResult& result) {
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0);
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// program starts. It creates no folders; the parent must exist already.
void MakeFile(const fs::path& file) { std::ofstream(file) << "stale"; }

// What items 1 and 2 delete before their first exchange, provided the name belongs to a file and
// not to a folder.
const char* const kStaleNames[] = {"rar.exe", "content.m3u", "content.rar"};

// A run must fail at its first exchange for the exact texts below to hold.
bool ServiceListening() {
  const int port = MORVESK_TEST_PORT;
  // Both loopback addresses are tried, since a listener bound to just one of them would be missed
  // by a probe of the other.
  for (int family : {AF_INET, AF_INET6}) {
    const int fd = socket(family, SOCK_STREAM, 0);
    // A machine without this address family cannot have a listener on it, so the probe moves on.
    if (fd < 0) continue;
    // Large enough for either family. The zeroing also covers the fields not set below, such as
    // the IPv6 scope.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(port));
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    // connect needs the size of the structure actually filled in, not that of the storage. The
    // socket is closed before the result is looked at, so neither way out of the loop leaks it.
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    if (connected) return true;
  }
  return false;
}

// A line as typed, without its line break, and the full text the program must answer with.
struct InvalidLine {
  std::string line;
  std::string message;
};

class InvalidMenuLine : public ::testing::TestWithParam<InvalidLine> {};

TEST_P(InvalidMenuLine, GetsItsMessageThenThePromptAgainWithoutBanner) {
  TempDir dir;
  // The first line break completes the tested line, and item 4 then leaves. For "0" the input is
  // "0\n4\n" and the output is banner, prompt, kOutOfRange, prompt.
  const ProgramResult result = RunIn(dir, GetParam().line + "\n4\n");
  ExpectEndedWell(result);
  EXPECT_EQ(result.out, kBanner + kPrompt + GetParam().message + kPrompt);
}

// Blanks alone count as no item, but blanks beside a digit are not trimmed away. 4294967297 is
// 2^32 + 1 and 18446744073709551617 is 2^64 + 1: a parser that wrapped around would read either as
// 1 and start a run. The row index goes into the test name because many of these lines hold few
// characters a name may use.
INSTANTIATE_TEST_SUITE_P(
    Menu, InvalidMenuLine,
    ::testing::Values(InvalidLine{"", kNoItem}, InvalidLine{"   ", kNoItem},
                      InvalidLine{"\t \t", kNoItem}, InvalidLine{"\r", kNoItem},
                      InvalidLine{" 1", kDigitsOnly}, InvalidLine{"1 ", kDigitsOnly},
                      InvalidLine{"\t2", kDigitsOnly}, InvalidLine{"2\t", kDigitsOnly},
                      InvalidLine{"1 2", kDigitsOnly}, InvalidLine{"-1", kDigitsOnly},
                      InvalidLine{"+1", kDigitsOnly}, InvalidLine{"1.0", kDigitsOnly},
                      InvalidLine{"1a", kDigitsOnly}, InvalidLine{"один", kDigitsOnly},
                      InvalidLine{"\xef\xbc\x92", kDigitsOnly},  // full-width two
                      InvalidLine{"\xc2\xb2", kDigitsOnly},      // superscript two
                      InvalidLine{"0", kOutOfRange}, InvalidLine{"000", kOutOfRange},
                      InvalidLine{"5", kOutOfRange}, InvalidLine{"10", kOutOfRange},
                      InvalidLine{"4294967297", kOutOfRange},
                      InvalidLine{"18446744073709551617", kOutOfRange},
                      InvalidLine{std::string(30, '9'), kOutOfRange}),
    [](const auto& row) { return ParamName(row.index, row.param.line); });

TEST(Menu, EveryTestMessageInTurnThenLeave) {
  TempDir dir;
  // "7x" shows that the digit check comes before the range check. The carriage return before a
  // line break is no part of the item, so "7\r" is judged as 7 and "4\r" leaves.
  const ProgramResult result = RunIn(dir, "\n7x\n7\r\n4\r\n");
  ExpectEndedWell(result);
  EXPECT_EQ(result.out,
            kBanner + kPrompt + kNoItem + kPrompt + kDigitsOnly + kPrompt + kOutOfRange + kPrompt);
}

// Item 4 and end of input at the menu: nothing more written, nothing deleted.
class EndingAtTheMenu : public ::testing::TestWithParam<std::string> {};

// The archiver is put there because item 3 deletes it; leaving through the menu must not.
TEST_P(EndingAtTheMenu, WritesNothingMoreAndLeavesTheArchiver) {
  TempDir dir;
  MakeFile(dir / "rar.exe");
  const ProgramResult result = RunIn(dir, GetParam());
  ExpectEndedWell(result);
  EXPECT_EQ(result.out, kBanner + kPrompt);
  EXPECT_TRUE(fs::is_regular_file(dir / "rar.exe"));
}

// The empty text is end of input before any line. "0004" has leading zeros and no line break, yet
// still means 4. Had "never read" been read, its message would show up in the output.
INSTANTIATE_TEST_SUITE_P(Menu, EndingAtTheMenu,
                         ::testing::Values("", "4\nnever read\n", "0004", "4\r\n"),
                         [](const auto& row) { return ParamName(row.param); });

TEST(Menu, LastLineWithoutLineBreakCountsThenEndOfInputEnds) {
  TempDir dir;
  // The 7 is answered although no line break follows it; the second prompt then finds end of input
  // and the program ends.
  const ProgramResult result = RunIn(dir, "7");
  ExpectEndedWell(result);
  EXPECT_EQ(result.out, kBanner + kPrompt + kOutOfRange + kPrompt);
}

// Item 3 ends behind a closing prompt that begins with three blanks.
void ExpectAboutThenClosingPrompt(const TempDir& dir, std::string_view input) {
  const ProgramResult result = RunIn(dir, input);
  ExpectEndedWell(result);
  EXPECT_EQ(result.out, kBanner + kPrompt + AboutText() + " " + kClosing);
}

TEST(About, DeletesTheArchiverAndWaitsForEnter) {
  TempDir dir;
  MakeFile(dir / "rar.exe");
  // The second line break is the Enter that the closing prompt waits for.
  ExpectAboutThenClosingPrompt(dir, "3\n\n");
  EXPECT_FALSE(fs::exists(dir / "rar.exe"));
}

TEST(About, LeavesAFolderNamedLikeTheArchiverAndEndsAtEndOfInput) {
  TempDir dir;
  fs::create_directory(dir / "rar.exe");
  // Here no Enter is left for the closing prompt, so end of input has to finish the wait. The
  // leading zero still selects item 3.
  ExpectAboutThenClosingPrompt(dir, "03\n");
  EXPECT_TRUE(fs::is_directory(dir / "rar.exe"));
}

class DownloadRun : public ::testing::TestWithParam<std::string> {
 protected:
  // Skipping in SetUp keeps the test body from running. The port is probed again before each test,
  // so a listener that appears midway is noticed by the next one.
  void SetUp() override {
    if (ServiceListening()) GTEST_SKIP() << "something listens on the test port";
  }
};

TEST_P(DownloadRun, DeletesStaleFilesThenEndsAtTheUnreachableHost) {
  TempDir dir;
  for (const char* name : kStaleNames) MakeFile(dir / name);
  // The folder and its playlist must outlive a run that fails this early: only the three stale
  // names are cleared at the start.
  fs::create_directory(dir / "content");
  MakeFile(dir / "content" / "kept.m3u");
  const ProgramResult result = RunIn(dir, GetParam() + "\n\n");
  ExpectEndedWell(result);
  EXPECT_EQ(result.out, kBanner + kPrompt + kRunWithoutService);
  for (const char* name : kStaleNames) EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_regular_file(dir / "content" / "kept.m3u"));
}

TEST_P(DownloadRun, LeavesFoldersNamedLikeStaleFiles) {
  TempDir dir;
  for (const char* name : kStaleNames) fs::create_directory(dir / name);
  // One line break only, so the run ends at end of input instead of Enter. The output is the same
  // as with stale files: folders under these names neither stop the run nor add a message.
  const ProgramResult result = RunIn(dir, GetParam() + "\n");
  ExpectEndedWell(result);
  EXPECT_EQ(result.out, kBanner + kPrompt + kRunWithoutService);
  for (const char* name : kStaleNames) EXPECT_TRUE(fs::is_directory(dir / name)) << name;
}

// Both items fail at the same first exchange, so one expected text serves them all, with or
// without leading zeros.
INSTANTIATE_TEST_SUITE_P(Items, DownloadRun, ::testing::Values("1", "2", "02", "0001"),
                         [](const auto& row) { return ParamName(row.param); });

}  // namespace
}  // namespace morvesk::test
