// The real morvesk-aggregate against sources on a local HTTPS server
// (loopback only; the stream addresses in the playlists are never contacted)
// and a real publication area.
#include <gtest/gtest.h>
#include <unicode/coll.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "server/generations.h"
#include "tests/service/https_stub.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace morvesk::aggregator {
namespace {
namespace fs = std::filesystem;
using test::Contents;

const fs::path kCorpus = fs::path(MORVESK_SOURCE_DIR) / "tests/aggregator/corpus";
const std::string kCaBundle = std::string(MORVESK_TEST_CERT_DIR) + "/ca.pem";
const char* const kOutputs[] = {"content.m3u", "content.rar", "rar.exe"};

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

test::ProgramResult Aggregate(const fs::path& workDir, const std::vector<std::string>& args) {
  return test::RunProgram(MORVESK_AGGREGATE_BINARY, args, workDir.string(), "", 120);
}

nlohmann::json Report(const fs::path& out) {
  return nlohmann::json::parse(Contents(out / "report.json"), nullptr, false);
}

// Serves files of the corpus (and any other bytes) at paths of a local
// HTTPS server.
class Sources {
 public:
  Sources() : stub_("server", MORVESK_TEST_PORT + 20) {}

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
    test::WriteBytes(dir_ / "archiver.exe", std::string("MZ stand-in archiver\0\x01\x02", 24));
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
  const auto config = Config(ServeCorpus());
  const auto run = Aggregate(dir_.Path(), {"--config", config, "--out", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto out = dir_ / "out";

  // content.m3u: header, CR LF only, no byte-order mark, each address once.
  const auto playlist = Contents(out / "content.m3u");
  ASSERT_TRUE(playlist.starts_with("#EXTM3U\r\n"));
  EXPECT_EQ(std::count(playlist.begin(), playlist.end(), '\n'),
            static_cast<long>(Lines(playlist, "\r\n").size()));
  std::multiset<std::string> expected;
  for (const auto& file : CorpusFiles()) {
    for (const auto& address : Addresses(Contents(file))) expected.insert(address);
  }
  const auto written = Addresses(playlist, "\r\n");
  EXPECT_EQ(std::multiset<std::string>(written.begin(), written.end()), expected);
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), written.size());

  // In the order of Russian names, case aside.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance("ru", status));
  ASSERT_TRUE(U_SUCCESS(status));
  collator->setStrength(icu::Collator::PRIMARY);
  std::string previous;
  for (const auto& line : Lines(playlist, "\r\n")) {
    if (!line.starts_with("#EXTINF")) continue;
    const auto name = line.substr(line.rfind(',') + 1);
    EXPECT_NE(collator->compareUTF8(previous, name, status), UCOL_GREATER)
        << previous << " before " << name;
    previous = name;
  }

  // The archive: content/<range>/<stream>.m3u, one per stream, none over 500.
  const auto unpacked = dir_ / "unpacked";
  fs::create_directories(unpacked);
  const auto bsdtar = test::RunProgram("/usr/bin/bsdtar", {"-xf", (out / "content.rar").string()},
                                       unpacked.string(), "");
  ASSERT_EQ(bsdtar.status, 0) << bsdtar.err;
  std::multiset<std::string> archived;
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
      EXPECT_EQ(addresses.size(), 1u) << file.path();
      archived.insert(addresses.begin(), addresses.end());
    }
    EXPECT_LE(files, 500u);
  }
  EXPECT_EQ(folders, 2u);
  EXPECT_EQ(archived, expected);
  EXPECT_EQ(Contents(out / "rar.exe"), Contents(dir_ / "archiver.exe"));

  const auto report = Report(out);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["streams_written"], expected.size());
  EXPECT_EQ(report["sources_failed"], 0);

  // A second run on the same sources: the same bytes.
  std::map<std::string, std::string> first;
  for (const auto* name : kOutputs) first[name] = Contents(out / name);
  const auto again = Aggregate(dir_.Path(), {"--config", config, "--out", "out"});
  ASSERT_EQ(again.status, 0) << again.err;
  for (const auto* name : kOutputs) EXPECT_TRUE(Contents(out / name) == first[name]) << name;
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
  sources_.Redirect("/to-plain.m3u",
                    "http://localhost:" + std::to_string(MORVESK_TEST_PORT + 21) + "/am.m3u");
  const struct {
    std::string source;
    const char* reason;  // empty: read
  } cases[] = {
      {sources_.Url("/am.m3u"), ""},
      {sources_.Url("/cp1251.m3u"), ""},
      {(kCorpus / "by.m3u").string(), ""},
      {"https://user:secret@localhost:" + std::to_string(MORVESK_TEST_PORT + 21) + "/closed.m3u",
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
  const auto generation = server::CurrentGeneration(dir_ / "area");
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
  EXPECT_EQ(Addresses(playlist, "\r\n").size(), 1 + Addresses(Contents(kCorpus / "am.m3u")).size() +
                                                    Addresses(Contents(kCorpus / "by.m3u")).size());
}

TEST_F(AggregateTest, TooManyFailingSourcesPublishNothing) {
  // A first run with no configuration file publishes the corpus's am.m3u.
  const auto am = (kCorpus / "am.m3u").string();
  const auto first = Aggregate(dir_.Path(), {"--out", "out", "--publish", "area", "--source", am,
                                             "--archiver", "archiver.exe"});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto generation = server::CurrentGeneration(dir_ / "area");
  ASSERT_TRUE(generation);
  const auto list = server::ReadCurrentList(dir_ / "area");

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
    const auto run =
        Aggregate(dir_.Path(), {"--config", config, "--out", "out2", "--publish", "area"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("FAILED: "), std::string::npos) << run.err;
    for (const auto* name : kOutputs) EXPECT_FALSE(fs::exists(dir_ / "out2" / name)) << name;
    EXPECT_EQ(Report(dir_ / "out2")["ok"], false);
    EXPECT_EQ(server::CurrentGeneration(dir_ / "area"), generation);
    EXPECT_EQ(server::ReadCurrentList(dir_ / "area"), list);
  }
  // Without its archiver a run fails before it fetches anything.
  const auto noArchiver = Aggregate(dir_.Path(), {"--out", "out3", "--publish", "area", "--source",
                                                  am, "--archiver", "missing.exe"});
  EXPECT_EQ(noArchiver.status, 1);
  EXPECT_NE(noArchiver.err.find("FAILED: the archiver missing.exe is no file"), std::string::npos)
      << noArchiver.err;
  EXPECT_EQ(Report(dir_ / "out3")["sources"].size(), 0u);
  EXPECT_EQ(server::CurrentGeneration(dir_ / "area"), generation);
}

TEST_F(AggregateTest, RefusesABadCommandLine) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--out"}, {"--out", "o", "--bogus", "x"}, {"--source", "a.m3u"}}) {
    const auto run = Aggregate(dir_.Path(), args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("usage: morvesk-aggregate"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace morvesk::aggregator
