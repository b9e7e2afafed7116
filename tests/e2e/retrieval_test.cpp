// Items 1 and 2 from end to end, the cases the native build alone needs to
// show: the real program in a fresh folder against the real playlist
// service, whose file area and (where a case needs it) list each test sets
// up. Stand-in archivers are shell scripts served as rar.exe. The main runs
// of both items and a CRC mismatch live in service_e2e_test.cpp, which the
// Windows build runs too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/filetools/crc_text.h"
#include "tests/support/param_name.h"
#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/service.h"
#include "tests/support/tempdir.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;

// Accepts exactly the command line the program must give and unpacks with
// bsdtar, relative to the working directory it was started in.
const std::string kUnpackingArchiver =
    "#!/bin/sh\n"
    "if [ \"$#\" -ne 3 ] || [ \"$1\" != x ] || [ \"$2\" != -y ] || [ \"$3\" != content.rar ]; "
    "then\n"
    "  echo \"unexpected arguments: $*\"; exit 7\n"
    "fi\n"
    "exec bsdtar -xf content.rar\n";

// Leaves a mark, creates the folder a check might look for, and fails.
const std::string kFailingArchiver =
    "#!/bin/sh\n"
    "touch archiver-ran\n"
    "mkdir -p content\n"
    "exit 1\n";

// Names directly in folder, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file below folder, by its path relative to folder, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), folder).string()] = Contents(entry.path());
  }
  return files;
}

class RetrievalTest : public ::testing::Test {
 protected:
  // A file of the service's area; name may hold folders.
  void Offer(const std::string& name, std::string_view bytes) { WriteBytes(area_ / name, bytes); }

  // content.rar in the area, holding files (relative path → bytes).
  void OfferArchive(const std::map<std::string, std::string>& files) {
    TempDir staging;
    std::vector<std::string> args = {"-cf", (area_ / "content.rar").string()};
    for (const auto& [name, bytes] : files) {
      WriteBytes(staging / name, bytes);
      args.push_back(name);
    }
    const ProgramResult made = RunProgram("/usr/bin/bsdtar", args, staging.Path().string(), "");
    ASSERT_EQ(made.status, 0) << made.err;
  }

  std::string CrcOf(const std::string& name) {
    return filetools::crc32((area_ / name).string()).value_or("?");
  }

  // Serves listText in place of the area's own list.
  void List(std::string_view listText) {
    list_ = scratch_ / "list.json";
    WriteBytes(*list_, listText);
  }

  // Starts the service and runs the program in dir with item chosen, its
  // output a pipe or (onConsole) a terminal; what it wrote after the menu
  // prompt.
  std::string Run(const std::string& item, const fs::path& dir, bool onConsole = false) {
    ServiceOptions options;
    options.listFile = list_;
    service_ = std::make_unique<TestService>(area_.Path(), options);
    if (!service_->Listening()) return "(the service did not start)";
    const std::string input = item + "\n\n";
    const ProgramResult result =
        onConsole ? RunProgram("/usr/bin/script", {"-q", "-e", "-c", MORVESK_BINARY, "/dev/null"},
                               dir.string(), input)
                  : RunProgram(MORVESK_BINARY, {}, dir.string(), input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(result.timedOut);
    const std::size_t menu = result.out.find(kMenuPrompt);
    return menu == std::string::npos ? result.out : result.out.substr(menu + kMenuPrompt.size());
  }
  std::string Run(const std::string& item) { return Run(item, program_.Path()); }

  bool Requested(const std::string& name) const {
    return service_ && service_->WasRequested("/morvesk/" + name);
  }

  TempDir area_;
  TempDir program_;
  TempDir scratch_;
  std::optional<fs::path> list_;
  std::unique_ptr<TestService> service_;
};

// On a terminal a progress line is drawn while the file arrives and erased
// before the success line, which therefore reads exactly as on a pipe.
TEST_F(RetrievalTest, ProgressOnAConsoleIsErasedBeforeTheSuccessLine) {
  Offer("content.m3u", std::string(4 * 1024 * 1024, 'x'));
  const std::string shown = Run("1", program_.Path(), true);
  const std::size_t progress = shown.find("\rcontent.m3u  ");
  const std::size_t success = shown.find("\r\x1b[Kcontent.m3u  успешно загружен!\r\n");
  ASSERT_NE(progress, std::string::npos) << shown;
  ASSERT_NE(success, std::string::npos) << shown;
  EXPECT_LT(progress, success);
  EXPECT_NE(shown.find(" из 4,0 МБ ("), std::string::npos) << shown;
  EXPECT_EQ(Contents(program_ / "content.m3u"), Contents(area_ / "content.m3u"));
}

TEST_F(RetrievalTest, EmptyListFetchesNothingAndSucceeds) {
  List(R"({"files_list": []})");
  EXPECT_EQ(Run("1"), kRunStart + kWaiting + kAllLoaded);
  EXPECT_TRUE(Entries(program_.Path()).empty());
  EXPECT_EQ(service_->Log().find(" GET "), std::string::npos) << service_->Log();
}

TEST_F(RetrievalTest, ItemOneSkipsAListOfExecutablesSilently) {
  Offer("rar.exe", kUnpackingArchiver);
  Offer("tools/setup.exe", "MZ");
  List(R"({"files_list": [{"name": "rar.exe", "crc": ")" + CrcOf("rar.exe") +
       R"("}, {"name": "tools/setup.exe", "crc": ")" + CrcOf("tools/setup.exe") + R"("}]})");

  EXPECT_EQ(Run("1"), kRunStart + kWaiting + kAllLoaded);
  EXPECT_TRUE(Entries(program_.Path()).empty());
  EXPECT_FALSE(Requested("rar.exe"));
  EXPECT_FALSE(Requested("tools/setup.exe"));
}

// Only ".exe" exactly marks an executable: ".EXE" is content like any other.
class CapitalExtensionTest : public RetrievalTest,
                             public ::testing::WithParamInterface<std::string> {};

TEST_P(CapitalExtensionTest, IsFetchedAsContentInBothModes) {
  Offer("Tool.EXE", "MZ capital");
  List(R"({"files_list": [{"name": "Tool.EXE", "crc": ")" + CrcOf("Tool.EXE") + R"("}]})");
  const std::string ending = GetParam() == "1" ? kAllLoaded : kNoArchive + kAborted;

  EXPECT_EQ(Run(GetParam()), kRunStart + kWaiting + Loaded("content.EXE") + ending);
  EXPECT_EQ(Contents(program_ / "content.EXE"), "MZ capital");
}

INSTANTIATE_TEST_SUITE_P(Modes, CapitalExtensionTest, ::testing::Values("1", "2"),
                         [](const auto& row) { return ParamName(row.param); });

struct EmptyFileCase {
  std::string crcJson;  // the list's "crc" member as JSON text
  bool passes;
};

void PrintTo(const EmptyFileCase& crcCase, std::ostream* out) { *out << "crc " << crcCase.crcJson; }

class EmptyFileTest : public RetrievalTest, public ::testing::WithParamInterface<EmptyFileCase> {};

// An empty file's CRC text is the empty text; nothing else stands for it.
TEST_P(EmptyFileTest, MatchesOnlyTheEmptyCrcText) {
  Offer("empty.m3u", "");
  List(R"({"files_list": [{"name": "empty.m3u", "crc": )" + GetParam().crcJson + "}]}");
  const std::string verdict = GetParam().passes ? Loaded("content.m3u") + kAllLoaded
                                                : Failed("content.m3u", kBadCrc) + kAborted;

  EXPECT_EQ(Run("1"), kRunStart + kWaiting + verdict);
  EXPECT_TRUE(fs::is_regular_file(program_ / "content.m3u"));
}

INSTANTIATE_TEST_SUITE_P(Crcs, EmptyFileTest,
                         ::testing::Values(EmptyFileCase{R"("")", true},
                                           EmptyFileCase{R"("0")", false},
                                           EmptyFileCase{R"("00000000")", false},
                                           EmptyFileCase{"0", false}),
                         [](const auto& row) { return ParamName(row.index, row.param.crcJson); });

// The client cannot even form the address (a blank in it), so no byte
// arrives and the emptied destination would pass an empty CRC text: the
// failed transfer must be reported on its own.
TEST_F(RetrievalTest, TransferThatCannotBeMadeFailsEvenWithAnEmptyCrc) {
  Offer("my list.m3u", "");
  List(R"({"files_list": [{"name": "my list.m3u", "crc": ""}, {"name": "later.m3u", "crc": ""}]})");

  const std::string shown = Run("1");
  const std::string failure =
      kRunStart + kWaiting + "Ошибка скачивания файла: content.m3u  Сбой передачи! ";
  EXPECT_TRUE(shown.starts_with(failure)) << shown;
  EXPECT_TRUE(shown.ends_with("\n" + kAborted)) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 4) << shown;
  EXPECT_EQ(Contents(program_ / "content.m3u"), "");
  EXPECT_FALSE(Requested("later.m3u"));
}

class MalformedListTest : public RetrievalTest,
                          public ::testing::WithParamInterface<std::string> {};

// Checked as a whole before the first request, so even a valid first entry
// is never fetched.
TEST_P(MalformedListTest, IsRefusedBeforeAnythingIsFetched) {
  Offer("content.m3u", "#EXTM3U\n");
  List(GetParam());
  EXPECT_EQ(Run("1"), kRunStart + kBadJson + kAborted);
  EXPECT_TRUE(Entries(program_.Path()).empty());
  EXPECT_FALSE(Requested("content.m3u"));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MalformedListTest,
    ::testing::Values(
        "not a list", "[]", R"({"files": []})", R"({"files_list": {}})",
        R"({"files_list": [{"name": "content.m3u", "crc": ""}, "content.m3u"]})",
        R"({"files_list": [{"name": "content.m3u", "crc": ""}, {"name": "content.m3u"}]})",
        R"({"files_list": [{"name": "content.m3u", "crc": ""}, {"name": 7, "crc": ""}]})",
        R"({"files_list": [{"name": "content.m3u", "crc": ""}, {"crc": ""}]})"),
    [](const auto& row) { return ParamName(row.index, row.param); });

class ExecutableNameTest : public RetrievalTest,
                           public ::testing::WithParamInterface<std::string> {};

// An executable is stored under its own final name, so that name must be a
// plain Windows file name: no stream, no device, nothing reserved.
TEST_P(ExecutableNameTest, ThatWindowsCannotStoreFailsTheRun) {
  List(R"({"files_list": [{"name": ")" + GetParam() + R"(", "crc": ""}]})");
  const std::string shown = Run("2");
  EXPECT_TRUE(shown.starts_with(kRunStart + kWaiting + "Ошибка скачивания файла: ")) << shown;
  EXPECT_TRUE(shown.ends_with("  " + kBadName + "\n" + kAborted)) << shown;
  EXPECT_TRUE(Entries(program_.Path()).empty());
  EXPECT_EQ(service_->Log().find(" GET "), std::string::npos) << service_->Log();
}

INSTANTIATE_TEST_SUITE_P(Names, ExecutableNameTest,
                         ::testing::Values("con.exe", "tools/LPT1.exe", "Aux .log.exe",
                                           "nul.tar.exe", "x/a|b.exe", "a*.exe", "a?.exe",
                                           "tab\\t.exe", "stream:rar.exe"),
                         [](const auto& row) { return ParamName(row.index, row.param); });

// The extraction cases: a playlist, an archiver and, unless said, an archive.
class ExtractionTest : public RetrievalTest {
 protected:
  void OfferRun(const std::string& archiver) {
    Offer("content.m3u", "#EXTM3U\n");
    Offer("rar.exe", archiver);
  }
  std::string Downloads(bool withArchive) const {
    return kRunStart + kWaiting + Loaded("content.m3u") +
           (withArchive ? Loaded("content.rar") : "") + Loaded("rar.exe");
  }
};

TEST_F(ExtractionTest, NoArchiveLeavesAnOldFolderAndRunsNoArchiver) {
  OfferRun(kFailingArchiver);
  WriteBytes(program_ / "content/old.m3u", "old");

  EXPECT_EQ(Run("2"), Downloads(false) + kNoArchive + kAborted);
  EXPECT_EQ(Contents(program_ / "content/old.m3u"), "old");
  EXPECT_FALSE(fs::exists(program_ / "archiver-ran"));
  EXPECT_FALSE(fs::exists(program_ / "rar.exe"));
}

TEST_F(ExtractionTest, OldFolderIsRemovedWholeBeforeUnpacking) {
  OfferRun(kUnpackingArchiver);
  OfferArchive({{"content/new.m3u", "new"}});
  WriteBytes(program_ / "content/new.m3u", "stale");
  WriteBytes(program_ / "content/old.m3u", "old");
  WriteBytes(program_ / "content/deep/older.m3u", "older");

  EXPECT_EQ(Run("2"), Downloads(true) + kRemoving + kUnpacking + kReady + kUnpacked);
  EXPECT_EQ(Tree(program_ / "content"), (std::map<std::string, std::string>{{"new.m3u", "new"}}));
  EXPECT_EQ(Entries(program_ / "content"), std::vector<std::string>{"new.m3u"});
}

// A plain file is no folder to remove; the archiver runs and cannot make the
// folder, so the step fails by the archiver's status or the missing folder.
TEST_F(ExtractionTest, PlainFileNamedContentStaysAndTheStepFails) {
  OfferRun(kUnpackingArchiver);
  OfferArchive({{"content/new.m3u", "new"}});
  WriteBytes(program_ / "content", "a file");

  const std::string shown = Run("2");
  const std::string before = Downloads(true) + kUnpacking;
  EXPECT_TRUE(shown == before + ArchiverStatus(1) + kAborted ||
              shown == before + kNoFolder + kAborted)
      << shown;
  EXPECT_EQ(Contents(program_ / "content"), "a file");
  EXPECT_TRUE(fs::is_regular_file(program_ / "content.rar"));
}

TEST_F(ExtractionTest, ArchiverStatusOneFailsWithoutLookingForTheFolder) {
  OfferRun(kFailingArchiver);
  OfferArchive({{"content/new.m3u", "new"}});

  EXPECT_EQ(Run("2"), Downloads(true) + kUnpacking + ArchiverStatus(1) + kAborted);
  EXPECT_TRUE(fs::exists(program_ / "archiver-ran"));
  EXPECT_TRUE(fs::is_regular_file(program_ / "content.rar"));
  EXPECT_FALSE(fs::exists(program_ / "rar.exe"));
}

TEST_F(ExtractionTest, ArchiveWithoutTheTopFolderUnpacksIntoTheProgramFolderAndFails) {
  OfferRun(kUnpackingArchiver);
  OfferArchive({{"loose.m3u", "loose"}, {"content.m3u", "from the archive"}});

  EXPECT_EQ(Run("2"), Downloads(true) + kUnpacking + kNoFolder + kAborted);
  EXPECT_EQ(Contents(program_ / "loose.m3u"), "loose");
  EXPECT_EQ(Contents(program_ / "content.m3u"), "from the archive");
  EXPECT_TRUE(fs::is_regular_file(program_ / "content.rar"));
}

TEST_F(ExtractionTest, ArchiverThatCannotStartIsReportedWithTheInterpretersStatus) {
  OfferRun("no interpreter line, so no program\n");
  OfferArchive({{"content/new.m3u", "new"}});

  const std::string shown = Run("2");
  const std::string complaint = Downloads(true) + kUnpacking + "Не удалось запустить архиватор ";
  EXPECT_TRUE(shown.starts_with(complaint)) << shown;
  EXPECT_TRUE(
      shown.ends_with("rar.exe: файл не является программой\n" + ArchiverStatus(127) + kAborted))
      << shown;
  EXPECT_FALSE(fs::exists(program_ / "content"));
}

// The folder's name reaches the archiver only as its working directory and
// the path of the program run, never through a command interpreter.
TEST_F(ExtractionTest, FolderNameWithBlanksQuotesAndSubstitutionsUnpacksNormally) {
  OfferRun(kUnpackingArchiver);
  OfferArchive({{"content/new.m3u", "new"}});
  const fs::path folder =
      program_ / "my \"lists\" 'here' $(touch pwned) `touch pwned2` ; touch pwned3";
  fs::create_directory(folder);

  EXPECT_EQ(Run("2", folder), Downloads(true) + kUnpacking + kReady + kUnpacked);
  EXPECT_EQ(Tree(folder / "content"), (std::map<std::string, std::string>{{"new.m3u", "new"}}));
  EXPECT_EQ(Entries(program_.Path()), std::vector<std::string>{folder.filename().string()});
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"content", "content.m3u"}));
}

// ---- Links in the program folder: never followed, never written through

enum class LinkTarget { kOutsideFolder, kOutsideFile, kNowhere };

struct ContentLinkCase {
  const char* what;
  LinkTarget target;
};

void PrintTo(const ContentLinkCase& link, std::ostream* out) { *out << link.what; }

class ContentLinkTest : public ExtractionTest,
                        public ::testing::WithParamInterface<ContentLinkCase> {};

// The link goes, what it led to stays whole, and the archive unpacks into a
// new, real folder. Only a link to a folder reads as a folder being removed.
TEST_P(ContentLinkTest, IsRemovedAsALinkAndAFolderUnpacksInItsPlace) {
  OfferRun(kUnpackingArchiver);
  OfferArchive({{"content/new.m3u", "new"}});
  TempDir outside;
  WriteBytes(outside / "keep.m3u", "keep");
  WriteBytes(outside / "sub/deep.m3u", "deep");
  const std::map<std::string, std::string> outsideBefore = Tree(outside.Path());
  const fs::path target = GetParam().target == LinkTarget::kOutsideFolder ? outside.Path()
                          : GetParam().target == LinkTarget::kOutsideFile ? outside / "keep.m3u"
                                                                          : outside / "missing";
  fs::create_symlink(target, program_ / "content");

  const std::string removing = GetParam().target == LinkTarget::kOutsideFolder ? kRemoving : "";
  EXPECT_EQ(Run("2"), Downloads(true) + removing + kUnpacking + kReady + kUnpacked);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(program_ / "content")));
  EXPECT_EQ(Tree(program_ / "content"), (std::map<std::string, std::string>{{"new.m3u", "new"}}));
  EXPECT_EQ(Tree(outside.Path()), outsideBefore);
  EXPECT_FALSE(fs::exists(outside / "missing"));
}

INSTANTIATE_TEST_SUITE_P(
    Links, ContentLinkTest,
    ::testing::Values(ContentLinkCase{"to_a_folder", LinkTarget::kOutsideFolder},
                      ContentLinkCase{"to_a_file", LinkTarget::kOutsideFile},
                      ContentLinkCase{"dangling", LinkTarget::kNowhere}),
    [](const ::testing::TestParamInfo<ContentLinkCase>& param) { return param.param.what; });

class PlantedLinkTest : public ExtractionTest, public ::testing::WithParamInterface<LinkTarget> {};

// Links under every name the run writes: the three it clears at the start
// and an executable it does not. Each download lands in a regular file of
// the program folder; outside, nothing is written, created or deleted.
TEST_P(PlantedLinkTest, AreReplacedByRegularFiles) {
  OfferRun(kUnpackingArchiver);
  OfferArchive({{"content/new.m3u", "new"}});
  Offer("tool.exe", "MZ tool");
  const std::vector<std::string> names = {"content.m3u", "content.rar", "rar.exe", "tool.exe"};
  std::string list = R"({"files_list": [)";
  for (const std::string& name : names) {
    list += (name == names.front() ? "" : ", ") + std::string(R"({"name": ")") + name +
            R"(", "crc": ")" + CrcOf(name) + R"("})";
  }
  List(list + "]}");
  TempDir outside;
  for (const std::string& name : names) {
    if (GetParam() == LinkTarget::kOutsideFile) WriteBytes(outside / name, "outside " + name);
    fs::create_symlink(outside / name, program_ / name);
  }
  const std::map<std::string, std::string> outsideBefore = Tree(outside.Path());

  EXPECT_EQ(Run("2"), kRunStart + kWaiting + Loaded("content.m3u") + Loaded("content.rar") +
                          Loaded("rar.exe") + Loaded("tool.exe") + kUnpacking + kReady + kUnpacked);
  EXPECT_EQ(Tree(outside.Path()), outsideBefore);
  EXPECT_EQ(Entries(program_.Path()),
            (std::vector<std::string>{"content", "content.m3u", "tool.exe"}));
  for (const char* name : {"content.m3u", "tool.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(program_ / name))) << name;
    EXPECT_EQ(Contents(program_ / name), Contents(area_ / name)) << name;
  }
  EXPECT_EQ(Tree(program_ / "content"), (std::map<std::string, std::string>{{"new.m3u", "new"}}));
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest,
                         ::testing::Values(LinkTarget::kOutsideFile, LinkTarget::kNowhere),
                         [](const ::testing::TestParamInfo<LinkTarget>& param) {
                           return param.param == LinkTarget::kOutsideFile ? "to_outside_files"
                                                                          : "dangling";
                         });

// Item 1 clears links under the stale names too, dangling ones included,
// and nothing they lead to.
TEST_F(RetrievalTest, StaleLinksGoAsLinks) {
  TempDir outside;
  WriteBytes(outside / "keep", "keep");
  fs::create_symlink(outside / "keep", program_ / "rar.exe");
  fs::create_symlink(outside / "missing", program_ / "content.rar");
  fs::create_directory_symlink(outside.Path(), program_ / "content.m3u");
  List(R"({"files_list": []})");

  EXPECT_EQ(Run("1"), kRunStart + kWaiting + kAllLoaded);
  EXPECT_TRUE(Entries(program_.Path()).empty());
  EXPECT_EQ(Entries(outside.Path()), std::vector<std::string>{"keep"});
  EXPECT_EQ(Contents(outside / "keep"), "keep");
}

}  // namespace
}  // namespace morvesk::test
