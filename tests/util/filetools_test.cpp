#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/crc32.h"
#include "common/util/filetools/crc_text.h"
#include "common/util/filetools/json_file.h"
#include "common/util/filetools/path_names.h"
#include "common/util/filetools/plain_names.h"
#include "common/util/filetools/remove_dir.h"
#include "tests/support/param_name.h"

namespace morvesk::filetools {
namespace {

namespace fs = std::filesystem;

// A fresh folder for each test, removed afterwards.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process id separates parallel runs, and the test name separates tests within one run. A
    // parameterized test's name contains a slash, so its folder lies one level deeper and SetUp
    // needs create_directories rather than create_directory.
    folder_ = fs::temp_directory_path() /
              (std::string("morvesk_util_") + std::to_string(getpid()) + "_" + info->name());
    // A run that died before TearDown may have left files under a process id that has since come
    // round again.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code error;
    // With an error_code, a failed cleanup does not throw and so does not fail the test.
    fs::remove_all(folder_, error);
  }

  std::string PathOf(const std::string& name) const {
    return (folder_ / fs::u8path(name)).string();
  }

  // Creates the parent folders too, so one call such as Write("content/sub/b.m3u", "b") builds the
  // whole branch. Returning the full path lets a call stand directly as the argument of the
  // function under test.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = PathOf(name);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // A file that cannot be opened reads as "", so comparing with non-empty content also proves that
  // the file is still there.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
};

// ---- CRC text

struct CrcCase {
  std::string content;
  // Also serves as the test's name in the table below, so two rows with the same CRC text would
  // clash.
  std::string expected;
  friend std::ostream& operator<<(std::ostream& out, const CrcCase& c) { return out << c.expected; }
};

class CrcTextTest : public FileTest, public testing::WithParamInterface<CrcCase> {};

TEST_P(CrcTextTest, IsUppercaseHexWithoutLeadingZeros) {
  // The result is an optional, so a file that could not be read fails here even in the row that
  // expects "".
  EXPECT_EQ(crc32(Write("file.bin", GetParam().content)), GetParam().expected);
}

std::string PiecesPattern() {
  // 196625 bytes: three blocks of 64 KiB and a tail of 17, so a reader working in blocks of that
  // size has to carry the CRC across them and handle a short last one.
  std::string content(65536 * 3 + 17, '\0');
  // Gives 3, 10, 17 and so on. As 7 is odd, all 256 byte values occur before the pattern repeats.
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 7 + 3) % 256);
  return content;
}

// Leading zeros are dropped: "c" has the CRC 06B9DF6F and shows as 6B9DF6F, and "ob" has 000065E3
// and shows as 65E3. An empty file has the CRC 0, which leaves no digit at all, so its text is
// empty.
INSTANTIATE_TEST_SUITE_P(Table, CrcTextTest,
                         testing::Values(CrcCase{"", ""}, CrcCase{"abc", "352441C2"},
                                         CrcCase{"c", "6B9DF6F"}, CrcCase{"ob", "65E3"},
                                         CrcCase{"123456789", "CBF43926"},
                                         CrcCase{PiecesPattern(), "D40B17B"}),
                         [](const auto& row) { return test::ParamName(row.param.expected); });

// nullopt keeps a failed read apart from the empty text that an empty file gives. A folder counts
// as unreadable too.
TEST_F(FileTest, CrcOfWhatCannotBeReadIsNoText) {
  EXPECT_EQ(crc32(PathOf("missing.bin")), std::nullopt);
  EXPECT_EQ(crc32(folder_.string()), std::nullopt);
}

TEST_F(FileTest, CrcReadsCyrillicFileNames) {
  EXPECT_EQ(crc32(Write("папка/файл.m3u", "abc")), "352441C2");
}

TEST(Crc32UpdateTest, ContinuesFromPieceToPiece) {
  const std::string digits = "123456789";
  const auto* bytes = reinterpret_cast<const unsigned char*>(digits.data());
  // The value returned for one piece is the starting value for the next, with no finishing step by
  // the caller. Four bytes and then five give the same CBF43926 as all nine at once, and zero
  // bytes return the starting value 0.
  const std::uint32_t head = platform::Crc32Update(0, bytes, 4);
  EXPECT_EQ(platform::Crc32Update(head, bytes + 4, 5), 0xCBF43926u);
  EXPECT_EQ(platform::Crc32Update(0, bytes, 0), 0u);
}

// ---- Names

struct NameCase {
  std::string path;
  std::string fullName;
  std::string name;
  std::string ext;
  std::string dir;
  std::string pathWithSeparator;
  friend std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.path; }
};

class NameTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameTest, SplitsByWindowsPathRules) {
  const NameCase& c = GetParam();
  EXPECT_EQ(ExtractFullName(c.path), c.fullName);
  EXPECT_EQ(ExtractName(c.path), c.name);
  EXPECT_EQ(ExtractExt(c.path), c.ext);
  EXPECT_EQ(ExtractDir(c.path), c.dir);
  EXPECT_EQ(ExtractPath(c.path), c.pathWithSeparator);
  // Name and extension must join back into the full name, so the dot belongs to exactly one of
  // them.
  EXPECT_EQ(ExtractName(c.path) + ExtractExt(c.path), ExtractFullName(c.path));
}

// Both slashes separate folders, but the one added at the end is a backslash. The extension starts
// at the last dot, unless only dots stand before it: "x..y" splits into "x." and ".y", while
// "..exe" is all name. A drive prefix ends at its colon, so "C:x.exe" has the folder "C:". For a
// network path the server and share form the root, so \\server\share.x has no file name and its
// ".x" is no extension. A root keeps its closing separator in dir; other folders lose theirs,
// repeated ones included.
INSTANTIATE_TEST_SUITE_P(
    Table, NameTest,
    testing::Values(
        NameCase{R"(C:\Lists\tv.m3u)", "tv.m3u", "tv", ".m3u", R"(C:\Lists)", R"(C:\Lists\)"},
        NameCase{"lists/tv.m3u", "tv.m3u", "tv", ".m3u", "lists", R"(lists\)"},
        NameCase{"rar.exe", "rar.exe", "rar", ".exe", "", R"(\)"},
        NameCase{"a.tar.gz", "a.tar.gz", "a.tar", ".gz", "", R"(\)"},
        NameCase{"x..y", "x..y", "x.", ".y", "", R"(\)"},
        NameCase{"file.", "file.", "file", ".", "", R"(\)"},
        NameCase{".exe", ".exe", ".exe", "", "", R"(\)"},
        NameCase{"..exe", "..exe", "..exe", "", "", R"(\)"},
        NameCase{"..", "..", "..", "", "", R"(\)"},
        NameCase{"C:x.exe", "x.exe", "x", ".exe", "C:", R"(C:\)"},
        NameCase{R"(C:\b.txt)", "b.txt", "b", ".txt", R"(C:\)", R"(C:\\)"},
        NameCase{"C:", "", "", "", "C:", R"(C:\)"},
        NameCase{"lists/sub/", "", "", "", "lists/sub", R"(lists/sub\)"},
        NameCase{R"(a\\\b.M3U)", "b.M3U", "b", ".M3U", "a", R"(a\)"},
        NameCase{"/rar.exe", "rar.exe", "rar", ".exe", "/", R"(/\)"},
        NameCase{"https://localhost:48443/morvesk/content.m3u", "content.m3u", "content", ".m3u",
                 "https://localhost:48443/morvesk", R"(https://localhost:48443/morvesk\)"},
        NameCase{R"(\\server\share\dir\f.txt)", "f.txt", "f", ".txt", R"(\\server\share\dir)",
                 R"(\\server\share\dir\)"},
        NameCase{R"(\\server\share.x)", "", "", "", R"(\\server\share.x)", R"(\\server\share.x\)"},
        NameCase{R"(\\server\share\f.txt)", "f.txt", "f", ".txt", R"(\\server\share\)",
                 R"(\\server\share\\)"},
        NameCase{R"(Ж:файл.тхт)", "файл.тхт", "файл", ".тхт", "Ж:", R"(Ж:\)"},
        NameCase{R"(D:\Папка\Плейлист.m3u)", "Плейлист.m3u", "Плейлист", ".m3u", R"(D:\Папка)",
                 R"(D:\Папка\)"}),
    [](const auto& row) { return test::ParamName(row.index, row.param.path); });

// ---- Folder removal

TEST_F(FileTest, RemoveDirRefusesTheLoneRoots) {
  EXPECT_FALSE(RemoveDir("/"));
  EXPECT_TRUE(fs::is_directory("/"));
  // On POSIX "\" is an ordinary name: a folder so named must survive.
  const fs::path previous = fs::current_path();
  // RemoveDir gets the bare relative name, so the working folder must be the one that holds the
  // folder named by a backslash.
  fs::current_path(folder_);
  Write("\\/keep.txt", "x");
  const bool removed = RemoveDir("\\");
  // The working folder is process-wide and TearDown deletes folder_, so the old one is restored
  // before the results are checked.
  fs::current_path(previous);
  EXPECT_FALSE(removed);
  EXPECT_TRUE(fs::exists(folder_ / "\\" / "keep.txt"));
}

// True does not mean that a folder was deleted: a plain file, a missing path and an empty path all
// give true, and the file keeps its content.
TEST_F(FileTest, RemoveDirLeavesWhatIsNoFolder) {
  const std::string file = Write("plain.txt", "x");
  EXPECT_TRUE(RemoveDir(file));
  EXPECT_TRUE(RemoveDir(PathOf("missing")));
  EXPECT_TRUE(RemoveDir(""));
  EXPECT_EQ(Read(file), "x");
}

TEST_F(FileTest, RemoveDirRemovesANestedTree) {
  Write("content/a.m3u", "a");
  Write("content/Каналы/Б.m3u", "b");
  Write("content/Каналы/deep/deeper/c.m3u", "c");
  // Write cannot leave a folder empty, so this one is made directly. It covers a branch without
  // files.
  fs::create_directories(folder_ / "content" / "empty");
  EXPECT_TRUE(RemoveDir(PathOf("content")));
  EXPECT_FALSE(fs::exists(folder_ / "content"));
}

TEST_F(FileTest, RemoveDirKeepsTheEmptiedRootWhenAsked) {
  Write("content/a.m3u", "a");
  Write("content/sub/b.m3u", "b");
  // The second argument keeps only the top folder; "sub" must go along with the files, which
  // is_empty confirms.
  EXPECT_TRUE(RemoveDir(PathOf("content"), true));
  EXPECT_TRUE(fs::is_directory(folder_ / "content"));
  EXPECT_TRUE(fs::is_empty(folder_ / "content"));
}

TEST_F(FileTest, RemoveDirRemovesLinksAsLinks) {
  const std::string outsideFile = Write("outside/keep.txt", "keep");
  Write("content/a.m3u", "a");
  // One link leads to a folder and one to a file. Following the first during removal would delete
  // keep.txt outside the tree, and the last check would then read "".
  fs::create_directory_symlink(folder_ / "outside", folder_ / "content" / "folder-link");
  fs::create_symlink(outsideFile, folder_ / "content" / "file-link");
  EXPECT_TRUE(RemoveDir(PathOf("content")));
  EXPECT_FALSE(fs::exists(folder_ / "content"));
  EXPECT_EQ(Read(outsideFile), "keep");
}

// A link standing for the folder itself is removed as a link, whatever it
// leads to; what it leads to stays as it was.
TEST_F(FileTest, RemoveDirRemovesATopLinkItselfAndNothingThroughIt) {
  const std::string outsideFile = Write("outside/keep.txt", "keep");
  Write("outside/sub/deep.txt", "deep");
  // A folder, a file and a path that does not exist, so the last link is dangling.
  const std::vector<fs::path> targets = {folder_ / "outside", outsideFile, folder_ / "missing"};
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    // create_symlink fails if the name is taken, so each pass depends on the previous one having
    // removed its link.
    fs::create_symlink(target, folder_ / "content");
    EXPECT_TRUE(RemoveDir(PathOf("content")));
    // symlink_status looks at the link itself. A plain exists follows it and would report a
    // dangling link as gone even while it is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "content")));
    EXPECT_EQ(Read(outsideFile), "keep");
    EXPECT_EQ(Read(PathOf("outside/sub/deep.txt")), "deep");
  }
}

TEST_F(FileTest, RemoveDirRemovesDanglingLinksInside) {
  Write("content/a.m3u", "a");
  // To a check that follows links this entry does not exist. If it were skipped for that reason,
  // the folder would not be empty and could not be removed.
  fs::create_symlink(folder_ / "missing", folder_ / "content" / "dangling");
  EXPECT_TRUE(RemoveDir(PathOf("content")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "content")));
}

// ---- Plain file names

struct PlainNameCase {
  std::string name;
  bool plain;
  friend std::ostream& operator<<(std::ostream& out, const PlainNameCase& c) {
    // Some names hold NUL or escape characters; PrintToString shows them escaped.
    return out << testing::PrintToString(c.name);
  }
};

class PlainNameTest : public testing::TestWithParam<PlainNameCase> {};

TEST_P(PlainNameTest, FollowsWindowsNamingRules) {
  EXPECT_EQ(IsPlainFileName(GetParam().name), GetParam().plain);
}

// Length is counted in UTF-16 units, not bytes: 254 letters plus U+00E9 take 256 bytes but 255
// units and pass, while 254 plus an emoji take 256 units and fail. A device name must match the
// whole part before the dot, so "console.exe" and "COM10.exe" pass. The superscripts one to three
// count as device digits, but superscript four does not.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainNameTest,
    testing::Values(PlainNameCase{"content.m3u", true}, PlainNameCase{"rar.exe", true},
                    PlainNameCase{"content", true}, PlainNameCase{"Плейлист №1.m3u", true},
                    PlainNameCase{".hidden", true}, PlainNameCase{"a b.exe", true},
                    PlainNameCase{"console.exe", true}, PlainNameCase{"COM10.exe", true},
                    PlainNameCase{"LPT\u2074.exe", true}, PlainNameCase{"nullish.m3u", true},
                    PlainNameCase{"x\U0001F600.exe", true},
                    PlainNameCase{std::string(255, 'a'), true},
                    PlainNameCase{std::string(254, 'a') + "\u00e9", true},
                    // Empty, trailing dot or blank (Windows drops them and writes another name).
                    PlainNameCase{"", false}, PlainNameCase{".", false}, PlainNameCase{"..", false},
                    PlainNameCase{"content.", false}, PlainNameCase{"content.m3u ", false},
                    PlainNameCase{"rar.exe. ", false},
                    // Characters Windows reserves: streams, folders, wildcards, quoting.
                    PlainNameCase{"content.m3u:stream", false}, PlainNameCase{"a/b.exe", false},
                    PlainNameCase{"a\\b.exe", false}, PlainNameCase{"a<b", false},
                    PlainNameCase{"a>b", false}, PlainNameCase{"a\"b", false},
                    PlainNameCase{"a|b", false}, PlainNameCase{"a?b", false},
                    PlainNameCase{"a*b", false},
                    // Control characters, C0, DEL and C1.
                    PlainNameCase{std::string("a\0b", 3), false}, PlainNameCase{"a\tb", false},
                    PlainNameCase{"content.m3u\x1b[0m", false}, PlainNameCase{"a\x7f.exe", false},
                    PlainNameCase{"a\u0085.exe", false}, PlainNameCase{"a\u009b.exe", false},
                    // Devices, any case, any extension, blanks before the dot.
                    PlainNameCase{"CON", false}, PlainNameCase{"con.exe", false},
                    PlainNameCase{"Prn.m3u", false}, PlainNameCase{"aux.tar.gz", false},
                    PlainNameCase{"nul .exe", false}, PlainNameCase{"NUL  ", false},
                    PlainNameCase{"com0.exe", false}, PlainNameCase{"COM9", false},
                    PlainNameCase{"lpt1.exe", false}, PlainNameCase{"COM\u00b9.exe", false},
                    PlainNameCase{"lpt\u00b2", false}, PlainNameCase{"LPT\u00b3 .exe", false},
                    // Longer than 255 UTF-16 units; a character outside the BMP counts twice.
                    PlainNameCase{std::string(256, 'a'), false},
                    PlainNameCase{std::string(254, 'a') + "\U0001F600", false},
                    // Not UTF-8.
                    PlainNameCase{"a\xff.exe", false}),
    [](const auto& row) { return test::ParamName(row.index, row.param.name); });

// ---- JSON files

TEST_F(FileTest, JsonToFileWritesTheOneTextForm) {
  nlohmann::ordered_json record;
  record["name"] = "Плейлист";
  record["path"] = "C:\\Lists/tv.m3u";
  record["count"] = 2;
  const std::string file = PathOf("record.json");
  EXPECT_TRUE(json_to_file(file, record));
  EXPECT_EQ(json_status, "OK");
  EXPECT_EQ(Read(file), R"({"name": "\u041f\u043b\u0435\u0439\u043b\u0438\u0441\u0442", )"
                        R"("path": "C:\\Lists/tv.m3u", "count": 2})");
}

TEST_F(FileTest, JsonToFileLeavesTheFileWhenTheValueCannotBeWritten) {
  const std::string file = Write("record.json", "old");
  // JSON has no NaN. The text must be complete before the file is opened for writing, or the old
  // content would be lost.
  EXPECT_FALSE(json_to_file(file, nlohmann::ordered_json{{"x", std::nan("")}}));
  EXPECT_EQ(json_status, "Ошибка создания строки json!  функция json_to_file");
  EXPECT_EQ(Read(file), "old");
}

TEST_F(FileTest, JsonToFileReportsAFileItCannotWrite) {
  // PathOf only builds the path, so the folder "missing" does not exist, and json_to_file does not
  // create it.
  const std::string file = PathOf("missing/record.json");
  EXPECT_FALSE(json_to_file(file, nlohmann::ordered_json::object()));
  EXPECT_EQ(json_status, "Ошибка записи json в файл " + file + " !  функция json_to_file");
}

TEST_F(FileTest, FileToJsonReadsAnyValueAndKeepsOrder) {
  nlohmann::ordered_json record;
  record["z"] = "я";
  record["a"] = nlohmann::ordered_json::array({1, 2});
  const std::string file = PathOf("файл.json");
  ASSERT_TRUE(json_to_file(file, record));
  EXPECT_TRUE(file_to_json(file));
  EXPECT_EQ(json_status, "OK");
  // dump() writes no blanks and keeps letters as UTF-8, so this text differs from the file's even
  // though the value is the same. "z" stays before "a", as inserted.
  EXPECT_EQ(json_object.dump(), R"({"z":"я","a":[1,2]})");

  // The top value need not be an object, and blanks around it are accepted.
  EXPECT_TRUE(file_to_json(Write("number.json", " 42 ")));
  EXPECT_EQ(json_object, 42);
  EXPECT_TRUE(file_to_json(Write("array.json", R"([1, "два"])")));
  EXPECT_EQ(json_object.dump(), R"([1,"два"])");
  EXPECT_TRUE(file_to_json(Write("twice.json", R"({"a": 1, "b": 2, "a": 3})")));
  // For a repeated key the last value wins.
  EXPECT_EQ(json_object["a"], 3);
}

struct FileToJsonFailure {
  const char* what;
  std::string name;                    // empty: the test's folder itself
  // Kept apart from an empty string, which would write an empty file.
  std::optional<std::string> content;  // nullopt: no file is written
  // The path is known only at run time, so the expected status is put together as this text, the
  // path and statusAfterName.
  std::string statusBeforeName;
  std::string statusAfterName;
  friend std::ostream& operator<<(std::ostream& out, const FileToJsonFailure& c) {
    return out << c.what;
  }
};

class FileToJsonFailureTest : public FileTest,
                              public testing::WithParamInterface<FileToJsonFailure> {};

TEST_P(FileToJsonFailureTest, ReportsAndLeavesAnEmptyObject) {
  const FileToJsonFailure& c = GetParam();
  // Loading a good file first leaves "OK" and a filled object behind, so the checks below prove
  // that the failing call replaced both.
  ASSERT_TRUE(file_to_json(Write("good.json", R"({"left": "over"})")));
  const std::string file = c.name.empty() ? folder_.string() : PathOf(c.name);
  if (c.content) Write(c.name, *c.content);
  EXPECT_FALSE(file_to_json(file)) << c.what;
  EXPECT_EQ(json_status, c.statusBeforeName + file + c.statusAfterName) << c.what;
  EXPECT_EQ(json_object, nlohmann::ordered_json::object()) << c.what;
}

const std::string kMissing = "Ошибка чтения файла ";
// A folder gives this same text, as the "folder" row shows.
const std::string kMissingTail = "  Отсутствует файл!  функция file_to_json";
const std::string kUnreadable = "Ошибка чтения json из файла ";
const std::string kUnreadableTail = " !  функция file_to_json";

INSTANTIATE_TEST_SUITE_P(
    Cases, FileToJsonFailureTest,
    testing::Values(FileToJsonFailure{"missing", "missing.json", std::nullopt, kMissing,
                                      kMissingTail},
                    FileToJsonFailure{"folder", "", std::nullopt, kMissing, kMissingTail},
                    FileToJsonFailure{"invalid UTF-8", "bad.json", "{\"a\": \"\xff\"}", kUnreadable,
                                      kUnreadableTail}),
    [](const auto& row) { return test::ParamName(row.param.what); });

TEST_F(FileTest, FileToJsonRefusesTextThatIsNotJsonWithByteOrderMarkIncluded) {
  const std::string parseFailure = "Ошибка создания объекта json!  функция file_to_json";
  // A byte order mark, cut-off text and an empty file can all be read, so they give the parse
  // failure and not a read failure. The good file is loaded anew in each pass so that there is
  // something to clear.
  for (const std::string content : {"\xEF\xBB\xBF{\"a\": 1}", "{\"a\": ", ""}) {
    ASSERT_TRUE(file_to_json(Write("good.json", "{\"left\": 1}")));
    EXPECT_FALSE(file_to_json(Write("bad.json", content))) << content;
    EXPECT_EQ(json_status, parseFailure);
    EXPECT_EQ(json_object, nlohmann::ordered_json::object());
  }
}

// What the service and the aggregator use: each call gives its own outcome,
// and the program's shared status and document stay as they were.
TEST_F(FileTest, JsonFilesWithoutSharedStateGiveTheirOwnOutcome) {
  // Sets the shared status and document to known values, which the last two checks expect
  // unchanged after all the successes and failures between.
  ASSERT_TRUE(file_to_json(Write("good.json", R"({"left": "over"})")));
  // The JSON library takes a braced list of pairs that each start with a string as an object; {1,
  // 2} does not fit that and becomes an array.
  const nlohmann::ordered_json value = {{"z", "я"}, {"a", {1, 2}}};
  JsonFileFailure failure{};
  ASSERT_TRUE(WriteJsonFile(PathOf("written.json"), value, &failure));
  EXPECT_EQ(Read(PathOf("written.json")), R"({"z": "\u044f", "a": [1, 2]})");
  EXPECT_FALSE(WriteJsonFile(PathOf("nan.json"), {{"x", std::nan("")}}, &failure));
  EXPECT_EQ(failure, JsonFileFailure::kNoText);
  // A folder cannot be opened as a file for writing.
  EXPECT_FALSE(WriteJsonFile(folder_.string(), value, &failure));
  EXPECT_EQ(failure, JsonFileFailure::kCannotWrite);

  nlohmann::ordered_json document;
  ASSERT_TRUE(ReadJsonFile(PathOf("written.json"), &document, &failure));
  EXPECT_EQ(document, value);
  // Bytes that are not UTF-8 count as unreadable, while valid UTF-8 that breaks off counts as not
  // JSON. The files are written while this array is built, before the loop starts.
  const struct {
    std::string file;
    JsonFileFailure failure;
  } cases[] = {
      {PathOf("missing.json"), JsonFileFailure::kMissing},
      {Write("latin1.json", "{\"a\": \"\xff\"}"), JsonFileFailure::kCannotRead},
      {Write("cut.json", "{\"a\": "), JsonFileFailure::kNotJson},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ReadJsonFile(c.file, &document, &failure)) << c.file;
    EXPECT_EQ(failure, c.failure) << c.file;
  }
  EXPECT_EQ(json_status, "OK");
  EXPECT_EQ(json_object.dump(), R"({"left":"over"})");
}

}  // namespace
}  // namespace morvesk::filetools
