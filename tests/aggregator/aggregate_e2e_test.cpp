// The real morvesk-aggregate against sources on a local HTTPS server
// (loopback only; the stream addresses in the playlists are never contacted)
// and a real publication area.
#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "common/text/text.h"
#include "publisher/aggregator/title_marks.h"
#include "publisher/publish/generations.h"
#include "tests/support/https_stub.h"
#include "tests/support/pe_image.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace morvesk::aggregator {
namespace {
namespace fs = std::filesystem;
using test::Contents;

const fs::path kCorpus = fs::path(MORVESK_SOURCE_DIR) / "tests/aggregator/corpus";
const std::string kCaBundle = std::string(MORVESK_TEST_CERT_DIR) + "/ca.pem";
const char* const kOutputs[] = {"content.m3u", "content.rar", "rar.exe"};
constexpr int kSourcesPort = MORVESK_TEST_PORT + MORVESK_OFFSET_SOURCES;
constexpr int kClosedPort = MORVESK_TEST_PORT + MORVESK_OFFSET_SOURCES_CLOSED;

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    if (entry.path().extension() == ".m3u") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Lines(const std::string& text, const char* end) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (auto next = text.find(end); next != std::string::npos; next = text.find(end, at)) {
    lines.push_back(text.substr(at, next - at));
    at = next + std::strlen(end);
  }
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

// The address lines of a playlist written in the corpus's plain form.
std::vector<std::string> Addresses(const std::string& text, const char* end = "\n") {
  std::vector<std::string> addresses;
  for (const auto& line : Lines(text, end)) {
    if (!line.empty() && line[0] != '#') addresses.push_back(line);
  }
  return addresses;
}

// The textfile goes into the test's folder, never into node_exporter's.
test::ProgramResult Aggregate(const fs::path& workDir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--textfile-dir", workDir.string()});
  return test::RunProgram(MORVESK_AGGREGATE_BINARY, args, workDir.string(), "", 120);
}

nlohmann::json Report(const fs::path& out) {
  return nlohmann::json::parse(Contents(out / "report.json"), nullptr, false);
}

// "#EXTINF:-1,<prefix><i>" and "http://tv.invalid/<prefix><i>" for i < count.
std::string Entries(const std::string& prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const auto name = prefix + std::to_string(i);
    text += "#EXTINF:-1," + name + "\nhttp://tv.invalid/" + name + "\n";
  }
  return text;
}

// The files of an archive: path inside it -> contents.
std::map<std::string, std::string> ArchiveFiles(const fs::path& archive, const fs::path& into) {
  fs::create_directories(into);
  const auto bsdtar =
      test::RunProgram("/usr/bin/bsdtar", {"-xf", archive.string()}, into.string(), "");
  EXPECT_EQ(bsdtar.status, 0) << bsdtar.err;
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(into)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), into).string()] = Contents(entry.path());
    }
  }
  return files;
}

// Serves files of the corpus (and any other bytes) at paths of a local
// HTTPS server.
class Sources {
 public:
  Sources() : stub_("server", kSourcesPort) {}

  bool Running() const { return stub_.running(); }
  std::string Url(const std::string& path) const { return stub_.Url(path); }

  void Serve(const std::string& path, std::string body, std::string encoding = "") {
    stub_.On(path, [body = std::move(body), encoding](const httplib::Request&,
                                                      httplib::Response& response) {
      if (!encoding.empty()) response.set_header("Content-Encoding", encoding);
      response.set_content(encoding == "gzip" ? test::Compress(body, true) : body,
                           "audio/x-mpegurl");
    });
  }
  void Redirect(const std::string& path, const std::string& to) {
    stub_.On(path, [to](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(to);
    });
  }
  void Stall(const std::string& path) {
    stub_.On(path, [this](const httplib::Request&, httplib::Response& response) {
      stub_.HoldUntilReleased();
      response.set_content("#EXTM3U\n", "audio/x-mpegurl");
    });
  }

 private:
  test::HttpsStub stub_;
};

class AggregateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sources_.Running());
    test::WriteBytes(dir_ / "archiver.exe", test::PeImageBytes());
  }

  // A configuration file with the given sources and extra members.
  std::string Config(const std::vector<std::string>& sources, const nlohmann::json& extra = {}) {
    nlohmann::json config = {{"sources", sources},
                             {"archiver", "archiver.exe"},
                             {"ca_bundle", kCaBundle},
                             {"wait_timeout_seconds", 2},
                             {"allow_private_addresses", true}};
    if (extra.is_object()) config.update(extra);
    const auto file = dir_ / "aggregate.json";
    test::WriteBytes(file, config.dump());
    return file.string();
  }

  // Every corpus file at /corpus/<name>: some compressed, one behind a redirect.
  std::vector<std::string> ServeCorpus() {
    std::vector<std::string> urls;
    for (const auto& file : CorpusFiles()) {
      const auto name = file.filename().string();
      const auto path = "/corpus/" + name;
      sources_.Serve(path, Contents(file), urls.size() % 3 == 1 ? "gzip" : "");
      if (urls.size() % 4 == 2) {
        sources_.Redirect("/moved/" + name, sources_.Url(path));
        urls.push_back(sources_.Url("/moved/" + name));
      } else {
        urls.push_back(sources_.Url(path));
      }
    }
    return urls;
  }

  test::TempDir dir_;
  Sources sources_;
};

TEST_F(AggregateTest, CorpusGivesEveryStreamOnceSortedAndTheSameBytesTwice) {
  const auto urls = ServeCorpus();
  const auto config = Config(urls);
  const auto run = Aggregate(dir_.Path(), {"--config", config, "--out", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto out = dir_ / "out";

  // The archive: content/<range>/<channel>.m3u, one per channel, none over
  // 500 in a folder, every stream of the corpus in one of them.
  const auto unpacked = dir_ / "unpacked";
  fs::create_directories(unpacked);
  const auto bsdtar = test::RunProgram("/usr/bin/bsdtar", {"-xf", (out / "content.rar").string()},
                                       unpacked.string(), "");
  ASSERT_EQ(bsdtar.status, 0) << bsdtar.err;
  std::multiset<std::string> archived;
  std::map<std::string, std::string> channelByBest;  // best address -> its playlist's entries
  std::size_t folders = 0;
  for (const auto& top : fs::directory_iterator(unpacked))
    EXPECT_EQ(top.path().filename(), "content");
  for (const auto& folder : fs::directory_iterator(unpacked / "content")) {
    ASSERT_TRUE(folder.is_directory()) << folder.path();
    ++folders;
    std::size_t files = 0;
    for (const auto& file : fs::directory_iterator(folder)) {
      ++files;
      const auto text = Contents(file.path());
      EXPECT_TRUE(text.starts_with("#EXTM3U\r\n")) << file.path();
      const auto addresses = Addresses(text, "\r\n");
      ASSERT_GE(addresses.size(), 1u) << file.path();
      archived.insert(addresses.begin(), addresses.end());
      channelByBest[addresses.front()] = text.substr(text.find("\r\n") + 2);
    }
    EXPECT_LE(files, 500u);
  }
  std::multiset<std::string> expected;
  for (const auto& file : CorpusFiles()) {
    for (const auto& address : Addresses(Contents(file))) expected.insert(address);
  }
  EXPECT_EQ(folders, 2u);
  EXPECT_EQ(archived, expected);
  EXPECT_EQ(Contents(out / "rar.exe"), Contents(dir_ / "archiver.exe"));
  // РБК's variants are one channel, the regional РБК (СПБ) is another.
  EXPECT_EQ(Addresses(Contents(unpacked / "content/1+1–VIA/РБК.m3u"), "\r\n").size(), 5u);
  EXPECT_EQ(Addresses(Contents(unpacked / "content/1+1–VIA/РБК (СПБ).m3u"), "\r\n").size(), 1u);

  // content.m3u: header, CR LF only, no byte-order mark, each channel's best
  // variant once, the one its playlist starts with.
  const auto playlist = Contents(out / "content.m3u");
  ASSERT_TRUE(playlist.starts_with("#EXTM3U\r\n"));
  EXPECT_EQ(std::count(playlist.begin(), playlist.end(), '\n'),
            static_cast<long>(Lines(playlist, "\r\n").size()));
  const auto written = Addresses(playlist, "\r\n");
  EXPECT_EQ(written.size(), channelByBest.size());
  std::string allVariants = "#EXTM3U\r\n";
  for (const auto& address : written) {
    ASSERT_TRUE(channelByBest.contains(address)) << address;
    allVariants += channelByBest[address];
  }

  // In the order of Russian names, case and quality marks aside.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance("ru", status));
  ASSERT_TRUE(U_SUCCESS(status));
  collator->setStrength(icu::Collator::PRIMARY);
  std::string previous;
  for (const auto& line : Lines(playlist, "\r\n")) {
    if (!line.starts_with("#EXTINF")) continue;
    const auto name = std::string(ReadTitleMarks(line.substr(line.rfind(',') + 1)).channel);
    EXPECT_NE(collator->compareUTF8(previous, name, status), UCOL_GREATER)
        << previous << " before " << name;
    previous = name;
  }

  const auto report = Report(out);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["streams_written"], expected.size());
  EXPECT_EQ(report["sources_failed"], 0);
  EXPECT_EQ(report["channels"], written.size());
  EXPECT_EQ(report["variants_kept"], expected.size());
  EXPECT_EQ(report["variants_merged"], expected.size() - written.size());
  EXPECT_NE(run.err.find("channels " + std::to_string(written.size()) + ": variants kept " +
                         std::to_string(expected.size()) + ", merged " +
                         std::to_string(expected.size() - written.size()) + "\n"),
            std::string::npos)
      << run.err;

  // A second run on the same sources: the same bytes.
  std::map<std::string, std::string> first;
  for (const auto* name : kOutputs) first[name] = Contents(out / name);
  const auto again = Aggregate(dir_.Path(), {"--config", config, "--out", "out"});
  ASSERT_EQ(again.status, 0) << again.err;
  for (const auto* name : kOutputs) EXPECT_TRUE(Contents(out / name) == first[name]) << name;

  // Listing every variant: content.m3u holds every stream, channel after
  // channel, each as its playlist in the archive holds them; the archive is
  // the same.
  const auto all = Aggregate(
      dir_.Path(), {"--config", Config(urls, {{"list_variants", "all"}}), "--out", "all"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(Contents(dir_ / "all" / "content.m3u") == allVariants);
  EXPECT_TRUE(Contents(dir_ / "all" / "content.rar") == first["content.rar"]);
}

TEST_F(AggregateTest, FailingSourcesAreReportedAndSkippedTheRestPublished) {
  sources_.Serve("/am.m3u", Contents(kCorpus / "am.m3u"));
  sources_.Serve("/big.m3u", Contents(kCorpus / "ru.m3u"));
  sources_.Serve("/page.html", "<!DOCTYPE html>\n<html><body>Moved</body></html>\n");
  // "Радио Ёлка" in Windows-1251.
  sources_.Serve("/cp1251.m3u",
                 "#EXTM3U\r\n#EXTINF:-1,\xD0\xE0\xE4\xE8\xEE \xA8\xEB\xEA\xE0\r\n"
                 "http://radio.invalid/elka\r\n");
  sources_.Stall("/stall.m3u");
  // Plain http on a port nobody listens on: were the redirect followed, the
  // reason would be a failed connection.
  sources_.Redirect("/to-plain.m3u", "http://localhost:" + std::to_string(kClosedPort) + "/am.m3u");
  const struct {
    std::string source;
    const char* reason;  // empty: read
  } cases[] = {
      {sources_.Url("/am.m3u"), ""},
      {sources_.Url("/cp1251.m3u"), ""},
      {(kCorpus / "by.m3u").string(), ""},
      {"https://user:secret@localhost:" + std::to_string(kClosedPort) + "/closed.m3u",
       "Failed to connect"},
      {sources_.Url("/stall.m3u"), "too slow"},
      {sources_.Url("/missing.m3u"), "HTTP status 404"},
      {sources_.Url("/to-plain.m3u"), "\"http\" not supported"},
      {sources_.Url("/big.m3u"), "larger than 20000 bytes"},
      {sources_.Url("/page.html"), "not a playlist"},
      {(dir_ / "no-such-file.m3u").string(), "cannot open"},
  };
  std::vector<std::string> urls;
  for (const auto& c : cases) urls.push_back(c.source);
  const auto config = Config(urls, {{"max_source_bytes", 20000}, {"max_failed_share", 0.7}});
  const auto run =
      Aggregate(dir_.Path(), {"--config", config, "--out", "out", "--publish", "area"});
  ASSERT_EQ(run.status, 0) << run.err;

  const auto report = Report(dir_ / "out");
  ASSERT_EQ(report["sources"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& source = report["sources"][i];
    SCOPED_TRACE(cases[i].source);
    EXPECT_EQ(source["fetched"], *cases[i].reason == '\0');
    if (*cases[i].reason == '\0') continue;
    EXPECT_NE(source["error"].get<std::string>().find(cases[i].reason), std::string::npos)
        << source["error"];
    // A password in an address is never shown.
    auto shown = cases[i].source;
    if (const auto at = shown.find("user:secret@"); at != std::string::npos) {
      shown.replace(at, std::strlen("user:secret"), "***");
    }
    EXPECT_EQ(source["source"], shown);
    EXPECT_NE(run.err.find("failed  " + shown + ": "), std::string::npos) << run.err;
  }
  EXPECT_EQ(run.err.find("secret"), std::string::npos);
  EXPECT_EQ(Contents(dir_ / "out" / "report.json").find("secret"), std::string::npos);
  EXPECT_EQ(report["sources"][1]["encoding"], "windows-1251");

  // The readable sources are published, report.json is not.
  const auto generation = publish::CurrentGeneration(dir_ / "area");
  ASSERT_TRUE(generation);
  EXPECT_EQ(report["generation"], *generation);
  const auto published = dir_ / "area" / *generation;
  for (const auto* name : kOutputs) {
    EXPECT_TRUE(Contents(published / name) == Contents(dir_ / "out" / name)) << name;
  }
  EXPECT_FALSE(fs::exists(published / "report.json"));
  const auto playlist = Contents(published / "content.m3u");
  EXPECT_NE(playlist.find("#EXTINF:-1,Радио Ёлка\r\nhttp://radio.invalid/elka\r\n"),
            std::string::npos);
  EXPECT_EQ(report["variants_kept"], 1 + Addresses(Contents(kCorpus / "am.m3u")).size() +
                                         Addresses(Contents(kCorpus / "by.m3u")).size());
  EXPECT_EQ(Addresses(playlist, "\r\n").size(), report["channels"]);
}

TEST_F(AggregateTest, TooManyFailingSourcesPublishNothing) {
  // A first run with no configuration file publishes the corpus's am.m3u,
  // here and on a mirror (another machine's area) under the same name.
  const auto am = (kCorpus / "am.m3u").string();
  const auto first =
      Aggregate(dir_.Path(), {"--out", "out", "--publish", "area", "--mirror", "mirror", "--source",
                              am, "--archiver", "archiver.exe"});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto generation = publish::CurrentGeneration(dir_ / "area");
  ASSERT_TRUE(generation);
  const auto list = publish::ReadCurrentList(dir_ / "area");
  EXPECT_EQ(publish::ReadCurrentList(dir_ / "mirror"), list);
  EXPECT_EQ(Contents(dir_ / "mirror" / *generation / "content.m3u"),
            Contents(dir_ / "area" / *generation / "content.m3u"));

  const std::string missing = (dir_ / "gone.m3u").string();
  const struct {
    std::vector<std::string> sources;
    const char* share;
  } cases[] = {
      {{am, missing, sources_.Url("/missing.m3u")}, "0.5"},
      {{am, missing}, "0"},
      {{missing}, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources.size());
    fs::remove_all(dir_ / "out2");
    const auto config = Config(c.sources, {{"max_failed_share", std::stod(c.share)}});
    const auto run = Aggregate(dir_.Path(), {"--config", config, "--out", "out2", "--publish",
                                             "area", "--mirror", "mirror"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("FAILED: "), std::string::npos) << run.err;
    for (const auto* name : kOutputs) EXPECT_FALSE(fs::exists(dir_ / "out2" / name)) << name;
    EXPECT_EQ(Report(dir_ / "out2")["ok"], false);
    EXPECT_EQ(publish::CurrentGeneration(dir_ / "area"), generation);
    EXPECT_EQ(publish::ReadCurrentList(dir_ / "area"), list);
    EXPECT_EQ(publish::ReadCurrentList(dir_ / "mirror"), list);
  }
  // Without its archiver a run fails before it fetches anything.
  const auto noArchiver = Aggregate(dir_.Path(), {"--out", "out3", "--publish", "area", "--source",
                                                  am, "--archiver", "missing.exe"});
  EXPECT_EQ(noArchiver.status, 1);
  EXPECT_NE(noArchiver.err.find("FAILED: the archiver missing.exe is no file"), std::string::npos)
      << noArchiver.err;
  EXPECT_EQ(Report(dir_ / "out3")["sources"].size(), 0u);
  EXPECT_EQ(publish::CurrentGeneration(dir_ / "area"), generation);
}

TEST_F(AggregateTest, AnArchiverUsersCannotRunIsRefusedUnlessAllowed) {
  const auto am = (kCorpus / "am.m3u").string();
  const struct {
    const char* name;
    std::string bytes;
    const char* is;  // what the refusal says it is; empty: taken
  } archivers[] = {
      {"rar.sh", "#!/bin/sh\nexec bsdtar -xf \"$3\"\n", "a script"},
      {"rar.elf",
       std::string("\x7F"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(64, '\0'),
       "an ELF program, for Linux"},
      {"dos.exe", "MZ" + std::string(126, '\0'), "an MS-DOS program"},
      {"arm.exe", test::PeImageBytes({.machine = 0xAA64}), "a program for ARM64"},
      {"x86.exe", test::PeImageBytes({.machine = 0x014C, .magic = 0x010B}),
       "a program for 32-bit x86"},
      {"rar.dll", test::PeImageBytes({.characteristics = 0x2022}), "a DLL"},
      {"gui.exe", test::PeImageBytes({.subsystem = 2}), "a windowed (GUI) program"},
      {"far.exe", test::PeImageBytes({.peOffset = 0x20000}), ""},
  };
  for (const auto& archiver : archivers) {
    SCOPED_TRACE(archiver.name);
    test::WriteBytes(dir_ / archiver.name, archiver.bytes);
    fs::remove_all(dir_ / "out");
    const auto run = Aggregate(dir_.Path(), {"--out", "out", "--publish", "area", "--source", am,
                                             "--archiver", archiver.name});
    if (*archiver.is == '\0') {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 1);
    const auto said = std::string("FAILED: the archiver ") + archiver.name +
                      " is not a Windows x64 console program (PE, AMD64, console subsystem): it "
                      "is " +
                      archiver.is + "; item 2 runs it as rar.exe on the users' Windows";
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    // Refused before any source is read: nothing written, nothing published.
    EXPECT_EQ(Report(dir_ / "out")["sources"].size(), 0u);
    for (const auto* name : kOutputs) EXPECT_FALSE(fs::exists(dir_ / "out" / name)) << name;
  }
  const auto generation = publish::CurrentGeneration(dir_ / "area");
  // Tests whose stand-in archivers run on POSIX lift the check.
  const auto allowed =
      Aggregate(dir_.Path(), {"--config", Config({am}, {{"allow_any_archiver", true}}), "--out",
                              "out", "--archiver", "rar.sh", "--publish", "area"});
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(Contents(dir_ / "out" / "rar.exe"), archivers[0].bytes);
  EXPECT_NE(publish::CurrentGeneration(dir_ / "area"), generation);
}

TEST_F(AggregateTest, SourcesCannotBlowUpTheOutput) {
  const std::string am = Contents(kCorpus / "am.m3u");
  const auto amStreams = Addresses(am).size();
  const std::string longTitle =
      "#EXTINF:-1," + std::string(400000, 'T') + "\nhttp://tv.invalid/t\n";
  const struct {
    const char* what;
    std::vector<std::string> bodies;  // /0.m3u, /1.m3u, ...; the first gzipped
    nlohmann::json limits;
    std::vector<const char*> errors;  // per source; "" when it was read
    std::size_t streams;
    std::size_t tooLong;
  } cases[] = {
      {"a small gzip source of 200,001 entries fails as a source",
       {Entries("bomb", 200001), am},
       {},
       {"more than max_source_entries 200000 entries", ""},
       amStreams,
       0},
      {"a source past the run's max_entries fails, those before it stay",
       {Entries("a", 3), Entries("b", 3), Entries("a", 3)},
       {{"max_entries", 4}},
       {"", "its entries would take the run past max_entries 4", ""},
       3,
       0},
      {"a title of 400,000 characters and longer lines are dropped, not published",
       {longTitle + Entries("ok", 2) + "http://tv.invalid/" + std::string(70000, 'x') + "\n"},
       {},
       {""},
       3,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
      const auto path = "/" + std::to_string(i) + ".m3u";
      sources_.Serve(path, c.bodies[i], i == 0 ? "gzip" : "");
      urls.push_back(sources_.Url(path));
    }
    auto extra = c.limits;
    extra["max_failed_share"] = 1;
    fs::remove_all(dir_ / "out");
    const auto run = Aggregate(dir_.Path(), {"--config", Config(urls, extra), "--out", "out"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto report = Report(dir_ / "out");
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(report["sources"][i].value("error", ""), c.errors[i]) << i;
    }
    EXPECT_EQ(report["streams_written"], c.streams);
    EXPECT_EQ(report["dropped"].value("line_too_long", 0u), c.tooLong);
    EXPECT_LT(fs::file_size(dir_ / "out" / "content.m3u"), 20000u);
  }
}

TEST_F(AggregateTest, PublishedTextIsCleanAndEveryNameFitsWindows) {
  // 1,000 titles sharing 240 characters, "ı" and "I", forbidden schemes, and
  // control characters that line splitters take for line ends.
  std::string source = "#EXTM3U\n" + Entries(std::string(240, 'p'), 1000) +
                       "#EXTINF:-1,Local\nfile:///etc/passwd\n#EXTINF:-1,Share\nsmb://h/s/tv.ts\n"
                       "#EXTINF:-1,ı\nhttp://tv.invalid/dotless\n"
                       "#EXTINF:-1,I\nhttp://tv.invalid/capital\n"
                       "#EXTINF:-1 tvg-name=\"Esc\x1b[2J\",Ne";
  source += '\0';
  source +=
      "ws\x0b"
      "24\xc2\x85\xe2\x80\xa8\xe2\x80\xa9X\n#EXTVLCOPT:http-user-agent=Player\x0b"
      "1\nhttp://tv.invalid/news\n";
  sources_.Serve("/mixed.m3u", source);
  const auto run =
      Aggregate(dir_.Path(), {"--config", Config({sources_.Url("/mixed.m3u")}), "--out", "out"});
  ASSERT_EQ(run.status, 0) << run.err;

  const auto playlist = Contents(dir_ / "out" / "content.m3u");
  EXPECT_NE(playlist.find("#EXTINF:-1 tvg-name=\"Esc[2J\",News24X\r\n"
                          "#EXTVLCOPT:http-user-agent=Player1\r\nhttp://tv.invalid/news\r\n"),
            std::string::npos);
  for (const char* banned : {"file:", "smb:", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    EXPECT_EQ(playlist.find(banned), std::string::npos) << banned;
  }
  EXPECT_TRUE(std::none_of(playlist.begin(), playlist.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\r' && c != '\n') || byte == 0x7F;
  }));
  EXPECT_EQ(Report(dir_ / "out")["dropped"]["scheme"], 4);
  EXPECT_EQ(Addresses(playlist, "\r\n").size(), 1003u);

  // Within 180 UTF-16 units as Windows unpacks it, unique as Windows compares.
  const auto files = ArchiveFiles(dir_ / "out" / "content.rar", dir_ / "unpacked");
  EXPECT_EQ(files.size(), 1003u);
  std::set<std::string> upper;
  for (const auto& [path, text] : files) {
    auto windowsPath = text::ToCodePoints(path);
    std::replace(windowsPath.begin(), windowsPath.end(), U'/', U'\\');
    EXPECT_LE(text::Utf16Units(windowsPath), 180u) << path;
    for (auto& c : windowsPath) c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
    EXPECT_TRUE(upper.insert(text::ToUtf8(windowsPath)).second) << path;
  }
}

TEST_F(AggregateTest, TheReportHidesSecretsAndOnlyThePublishersGroupReadsIt) {
  sources_.Serve("/list.m3u", Contents(kCorpus / "am.m3u"));
  const auto ftpPort = std::to_string(kClosedPort);
  const struct {
    std::string source, shown;
  } cases[] = {
      {sources_.Url("/list.m3u?username=bob&password=hunter2"),
       sources_.Url("/list.m3u?username=***&password=***")},
      {"ftp://user:pass@127.0.0.1:" + ftpPort + "/x.m3u?key#tok",
       "ftp://***@127.0.0.1:" + ftpPort + "/x.m3u?***#***"},
  };
  // A report left by an older run, readable by everyone.
  test::WriteBytes(dir_ / "out" / "report.json", "{}");
  fs::permissions(dir_ / "out" / "report.json", fs::perms(0644));
  std::vector<std::string> urls;
  for (const auto& c : cases) urls.push_back(c.source);
  const auto run =
      Aggregate(dir_.Path(), {"--config", Config(urls, {{"max_failed_share", 1}}), "--out", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = Contents(dir_ / "out" / "report.json");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Report(dir_ / "out")["sources"][i]["source"], cases[i].shown);
    EXPECT_NE(run.err.find(cases[i].shown), std::string::npos) << run.err;
  }
  for (const char* secret : {"bob", "hunter2", "user:", "pass@", "tok"}) {
    EXPECT_EQ(json.find(secret), std::string::npos) << secret;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(fs::status(dir_ / "out" / "report.json").permissions(), fs::perms(0640));
}

TEST_F(AggregateTest, AnArchiveThatGrowsPastMaxGrowthIsHeldBackUnlessForced) {
  const auto am = (kCorpus / "am.m3u").string();
  std::vector<std::string> all;
  for (const auto& file : CorpusFiles()) all.push_back(file.string());
  const struct {
    const char* what;
    std::vector<std::string> sources;
    nlohmann::json extra;
    bool force, published;
  } steps[] = {
      {"a first publication has nothing to grow from", {am}, {}, false, true},
      {"the whole corpus is over four times one file of it", all, {}, false, false},
      {"unless max_growth allows it", all, {{"max_growth", 100}}, false, true},
      {"a smaller archive is published", {am}, {}, false, true},
      {"and --force publishes any growth", all, {}, true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto before = publish::CurrentGeneration(dir_ / "area");
    std::vector<std::string> args = {
        "--config", Config(step.sources, step.extra), "--out", "out", "--publish", "area"};
    if (step.force) args.push_back("--force");
    const auto run = Aggregate(dir_.Path(), args);
    EXPECT_EQ(run.status, step.published ? 0 : 1) << run.err;
    const auto after = publish::CurrentGeneration(dir_ / "area");
    ASSERT_TRUE(after);
    EXPECT_EQ(after != before, step.published);
    const auto report = Report(dir_ / "out");
    if (step.published) continue;
    const auto error = report["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("not published: the new content.rar (")) << error;
    EXPECT_NE(error.find("more than max_growth 4 times the current one"), std::string::npos);
    EXPECT_NE(run.err.find("FAILED: not published"), std::string::npos) << run.err;
  }
}

TEST_F(AggregateTest, GuideAddressesOfTheSourcesHeadEveryPlaylist) {
  sources_.Serve("/one.m3u",
                 "#EXTM3U x-tvg-url=\"http://epg.invalid/a.xml, http://epg.invalid/b.xml\"\n" +
                     Entries("one", 1));
  sources_.Serve(
      "/two.m3u",
      "#EXTM3U url-tvg=\"http://epg.invalid/b.xml\" x-tvg-url=\"http://epg.invalid/c.xml\"\n" +
          Entries("two", 1));
  const auto run = Aggregate(
      dir_.Path(),
      {"--config", Config({sources_.Url("/one.m3u"), sources_.Url("/two.m3u")}), "--out", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string header =
      "#EXTM3U x-tvg-url=\"http://epg.invalid/a.xml,http://epg.invalid/b.xml,"
      "http://epg.invalid/c.xml\"\r\n";
  EXPECT_EQ(Contents(dir_ / "out" / "content.m3u"),
            header +
                "#EXTINF:-1,one0\r\nhttp://tv.invalid/one0\r\n"
                "#EXTINF:-1,two0\r\nhttp://tv.invalid/two0\r\n");
  const auto files = ArchiveFiles(dir_ / "out" / "content.rar", dir_ / "unpacked");
  ASSERT_EQ(files.size(), 2u);
  for (const auto& [path, text] : files) EXPECT_TRUE(text.starts_with(header)) << path;
}

TEST_F(AggregateTest, AnOutputFolderThatCannotBeMadeFailsTheRunBeforeAnySource) {
  test::WriteBytes(dir_ / "taken", "a file where the folder would go");
  const auto run =
      Aggregate(dir_.Path(), {"--out", "taken/out", "--source", (kCorpus / "am.m3u").string(),
                              "--archiver", "archiver.exe"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("sources: 0, failed 0"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("FAILED: cannot create taken/out: "), std::string::npos) << run.err;
}

TEST_F(AggregateTest, RefusesABadCommandLine) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--out"}, {"--out", "o", "--bogus", "x"}, {"--source", "a.m3u"}}) {
    const auto run = Aggregate(dir_.Path(), args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("usage: morvesk-aggregate"), std::string::npos) << run.err;
  }
  // --help names every option, the stream checks' among them.
  const auto help = Aggregate(dir_.Path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--config", "--out", "--publish", "--force", "--source", "--archiver",
                             "--ca-bundle", "--check-streams", "--state", "--textfile-dir"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace morvesk::aggregator
