#include "publisher/service/knownbuilds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "publisher/service/version_resource.h"
#include "tests/support/tempdir.h"
#include "version.h"

namespace morvesk::service {
namespace {

namespace fs = std::filesystem;

// A known builds file's text, and what it shows.
struct FileText {
  const char* what;
  const char* text;
};

TEST(KnownBuildsFileTest, ReadsVersionAndCrcLinesBetweenComments) {
  std::string error;
  std::vector<KnownBuild> builds;
  ASSERT_TRUE(ParseKnownBuilds("# released builds\n1.0 6B9DF6F\n\n  1.0\t\tB9EBD097  \r\n1.1 A",
                               &builds, &error))
      << error;
  EXPECT_EQ(builds,
            (std::vector<KnownBuild>{{"1.0", "6B9DF6F"}, {"1.0", "B9EBD097"}, {"1.1", "A"}}));
}

TEST(KnownBuildsFileTest, RefusesLinesTheClientCouldNeverMatch) {
  const FileText cases[] = {
      {"CRC missing", "1.0\n"},
      {"lowercase CRC", "1.0 6b9df6f\n"},
      {"leading zero", "1.0 06B9DF6F\n"},
      {"more than eight digits", "1.0 16B9DF6F0\n"},
      {"not hex", "1.0 6B9DG6F\n"},
      {"third word", "1.0 6B9DF6F x\n"},
      {"version too long", "123456789012345678901234567890123 1\n"},
      {"control character", "1.0\x01 6B9DF6F\n"},
  };
  for (const auto& c : cases) {
    std::string error;
    std::vector<KnownBuild> builds;
    EXPECT_FALSE(ParseKnownBuilds(std::string("1.0 1\n") + c.text, &builds, &error)) << c.what;
    EXPECT_EQ(error.rfind("line 2 ", 0), 0u) << c.what << ": " << error;
  }
}

std::string Wide(std::string_view ascii) {
  std::string wide;
  for (const char c : ascii) wide += {c, '\0'};
  return wide;
}

// A "ProductVersion" entry of a version resource as the resource compiler
// lays it out: length (not read), value length in characters with the NUL,
// type, the key with its NUL, the value with its NUL; 36 bytes up to the value.
std::string VersionEntry(char type, char characters, std::string_view value) {
  const std::string header{'\0', '\0', characters, '\0', type, '\0'};
  return header + Wide(std::string_view("ProductVersion", 15)) + Wide(value) + std::string(2, '\0');
}

TEST(KnownBuildsFileTest, TheVersionIsTheOneTheProgramsVersionResourceNames) {
  const std::string entry = VersionEntry(1, 4, "1.1");
  const std::string head("MZ\x90\0", 4);
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> version;
  } cases[] = {
      {"an entry", head + entry, "1.1"},
      {"no entry", head, std::nullopt},
      {"off the 32-bit grid", "MZ" + entry, std::nullopt},
      {"binary, not text", head + VersionEntry(0, 4, "1.1"), std::nullopt},
      {"value longer than the header says", head + VersionEntry(1, 3, "1.1"), std::nullopt},
      {"value shorter than the header says", head + VersionEntry(1, 5, "1.1"), std::nullopt},
      {"cut short", head + entry.substr(0, entry.size() - 4), std::nullopt},
      {"a stray key before the entry", head + VersionEntry(0, 2, "x") + VersionEntry(1, 4, "2.0"),
       "2.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResourceVersion(c.bytes), c.version) << c.what;

  test::TempDir dir;
  test::WriteBytes(dir / "morvesk.exe", cases[0].bytes);
  test::WriteBytes(dir / "native", "abc");
  const auto versionOf = [&](const char* program, std::string_view version) {
    KnownBuild build;
    std::string error;
    EXPECT_TRUE(BuildOfProgram(dir / program, version, &build, &error)) << error;
    return build.version;
  };
  EXPECT_EQ(versionOf("morvesk.exe", ""), "1.1");
  EXPECT_EQ(versionOf("morvesk.exe", "0.9"), "0.9");
  EXPECT_EQ(versionOf("native", ""), MORVESK_VERSION_TEXT);
}

TEST(KnownBuildsFileTest, AddAppendsTheProgramsLineOnceAndKeepsWhatWasThere) {
  test::TempDir dir;
  test::WriteBytes(dir / "morvesk.exe", "abc");  // CRC-32 352441C2
  test::WriteBytes(dir / "other.exe", "");       // CRC 0: no build
  std::string error;
  KnownBuild build, unlisted;
  ASSERT_TRUE(BuildOfProgram(dir / "morvesk.exe", "1.0", &build, &error)) << error;
  EXPECT_EQ(KnownBuildLine(build), "1.0 352441C2\n");
  EXPECT_FALSE(BuildOfProgram(dir / "other.exe", "1.0", &unlisted, &error));
  EXPECT_FALSE(BuildOfProgram(dir / "missing.exe", "1.0", &unlisted, &error));

  bool added = false;
  const mode_t umask = ::umask(077);  // root's on a hardened machine
  const bool made = AddKnownBuild(dir / "new", build, &added, &error);
  ::umask(umask);
  ASSERT_TRUE(made) << error;
  EXPECT_TRUE(added);
  // The instances read it as their own user; a file the publisher made keeps its mode.
  EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms(0644));
  test::WriteBytes(dir / "edited", "# by hand\n0.9 1");
  fs::permissions(dir / "edited", fs::perms(0640));
  for (const char* file : {"new", "edited"}) {
    ASSERT_TRUE(AddKnownBuild(dir / file, build, &added, &error)) << error;
    ASSERT_TRUE(AddKnownBuild(dir / file, build, &added, &error)) << error;
    EXPECT_FALSE(added) << file;
  }
  EXPECT_EQ(test::Contents(dir / "new"), "1.0 352441C2\n");
  EXPECT_EQ(test::Contents(dir / "edited"), "# by hand\n0.9 1\n1.0 352441C2\n");
  EXPECT_EQ(fs::status(dir / "edited").permissions(), fs::perms(0640));

  test::WriteBytes(dir / "broken", "1.0 xyz\n");
  EXPECT_FALSE(AddKnownBuild(dir / "broken", build, &added, &error));
  EXPECT_EQ(test::Contents(dir / "broken"), "1.0 xyz\n");
}

TEST(KnownBuildsFileTest, AServiceSeesAddedBuildsAndKeepsTheLastGoodListThroughABadEdit) {
  test::TempDir dir;
  const fs::path file = dir / "known-builds";
  KnownBuilds known(file, "https://example.org/");
  std::string error;
  EXPECT_FALSE(known.Load(&error));  // a missing file stops the start
  test::WriteBytes(file, "1.0 A\n");
  ASSERT_TRUE(known.Load(&error)) << error;
  EXPECT_TRUE(known.Knows({"1.0", "A"}));
  EXPECT_FALSE(known.Knows({"1.0", "B"}));

  bool added = false;
  ASSERT_TRUE(AddKnownBuild(file, {"1.0", "B"}, &added, &error)) << error;
  EXPECT_TRUE(known.Knows({"1.0", "B"}));
  test::WriteBytes(file, "1.0 A\nhalf a line");
  EXPECT_TRUE(known.Knows({"1.0", "B"}));
  fs::remove(file);
  EXPECT_TRUE(known.Knows({"1.0", "A"}));
}

TEST(KnownBuildsFileTest, AFileListingNoBuildIsMalformedAndTheLastGoodListStays) {
  test::TempDir dir;
  const fs::path file = dir / "known-builds";
  KnownBuilds known(file, "https://example.org/");
  std::string error;
  // Caught while being rewritten in place: every stage refuses nobody listed before.
  const FileText stages[] = {
      {"empty", ""},
      {"comments only", "# released builds\n\n"},
      {"cut in its comment", "# released bu"},
      {"cut in its first line", "# released builds\n1.0 "},
  };
  for (const auto& stage : stages) {
    test::WriteBytes(file, stage.text);
    EXPECT_FALSE(known.Load(&error)) << stage.what;  // nor does an instance start with it
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  }
  test::WriteBytes(file, "1.0 A\n1.0 B\n");
  ASSERT_TRUE(known.Load(&error)) << error;
  for (const auto& stage : stages) {
    test::WriteBytes(file, stage.text);
    EXPECT_TRUE(known.Knows({"1.0", "B"})) << stage.what;
    const KnownBuildsStatus status = known.Status();
    EXPECT_FALSE(status.lastRead.good) << stage.what;
    EXPECT_EQ(status.builds, 2u) << stage.what;
    EXPECT_NE(status.lastRead.error.find(file.string() + ": "), std::string::npos)
        << status.lastRead.error;
  }
  test::WriteBytes(file, "1.1 C\n");
  EXPECT_TRUE(known.Knows({"1.1", "C"}));
  EXPECT_FALSE(known.Knows({"1.0", "B"}));
  EXPECT_TRUE(known.Status().lastRead.good);
  EXPECT_EQ(known.Status().builds, 1u);
}

TEST(KnownBuildsFileTest, TheLogSaysWhenTheBuildsChangeAndOnceWhyAFileIsRefused) {
  test::TempDir dir;
  const fs::path file = dir / "known-builds";
  test::WriteBytes(file, "1.0 A\n");
  KnownBuilds known(file, "https://example.org/");
  std::string error;
  testing::internal::CaptureStderr();
  const bool loaded = known.Load(&error);
  test::WriteBytes(file, "");
  for (int request = 0; request < 3; ++request) known.Knows({"1.0", "A"});
  fs::remove(file);
  known.Knows({"1.0", "A"});
  test::WriteBytes(file, "1.0 A\n1.0 B\n");
  known.Knows({"1.0", "A"});
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded) << error;

  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = log.substr(at, end - at);
    ASSERT_GT(line.size(), 25u) << line;
    EXPECT_EQ(line[4], '-') << line;  // "2026-12-14T07:30:00.123Z "
    EXPECT_EQ(line.substr(23, 2), "Z ") << line;
    lines.push_back(line.substr(25));
  }
  const std::string name = file.string();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "known builds: 1 read from " + name,
                       "known builds: " + name +
                           ": lists no build (empty, comments only, or cut short); the 1 read "
                           "before stay in force",
                       "known builds: cannot read the known builds file " + name +
                           "; the 1 read before stay in force",
                       "known builds: 2 read from " + name,
                   }));
}

TEST(KnownBuildsFileTest, AddOnAMachineWithoutTheServiceSaysWhatToDo) {
  test::TempDir dir;
  bool added = true;
  std::string error;
  const fs::path file = dir / "etc-morvesk" / "known-builds";
  EXPECT_FALSE(AddKnownBuild(file, {"1.0", "A"}, &added, &error));
  EXPECT_FALSE(added);
  EXPECT_EQ(error, "cannot append to the known builds file " + file.string() + ": the folder " +
                       (dir / "etc-morvesk").string() +
                       " does not exist; on a machine without the service, name another file "
                       "with --file and copy it to every service machine");
  EXPECT_FALSE(fs::exists(dir / "etc-morvesk"));
}

TEST(KnownBuildsFileTest, TheProgramsAddressMustBeShowableAsItIs) {
  const struct {
    const char* url;
    bool showable;
  } cases[] = {
      {"https://example.org/morvesk.exe", true}, {"http://example.org/get?build=1.1&os=win", true},
      {"ftp://example.org/morvesk.exe", false},  {"example.org/morvesk.exe", false},
      {"https://example.org/a b", false},        {"https://example.org/</response>", false},
      {"https://example.org/?OK=1", false},      {"https://example.org/@@@", false},
      {"https://example.org/\xd0\xb0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsShowableProgramUrl(c.url), c.showable) << c.url;
}

}  // namespace
}  // namespace morvesk::service
