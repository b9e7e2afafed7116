// The instances' figures as a scrape reads them from the core: every post
// counted by type and outcome, the builds seen under bounded labels, the
// known builds and the generation as they stand, the process's figures, and
// a text that promtool accepts.
#include "publisher/service/metrics.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

#include "publisher/publish/publish.h"
#include "publisher/service/core.h"
#include "tests/support/client_posts.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "version.h"

namespace morvesk::service {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "T3st\"\\;$#k=y+% &@9";

// Every sample of an exposition, by its name and labels as written.
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    const std::size_t blank = line.rfind(' ');
    samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return samples;
}

// The samples whose name and labels start with prefix.
std::map<std::string, double> SamplesStarting(const std::string& text, std::string_view prefix) {
  std::map<std::string, double> found;
  for (const auto& [series, value] : Samples(text)) {
    if (series.starts_with(prefix)) found[series] = value;
  }
  return found;
}

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(LabelsOfBuildTest, AVersionIsALabelOnlyWhenAKnownBuildHasIt) {
  const std::vector<KnownBuild> inForce = {{"1.0", "6B9DF6F"}, {"1.1", "ABC"}};
  const struct {
    const char* what;
    KnownBuild seen;
    const std::vector<KnownBuild>* inForce;
    BuildLabels labels;
  } cases[] = {
      {"listed", {"1.0", "6B9DF6F"}, &inForce, {"1.0", "true"}},
      {"known version, other CRC", {"1.1", "6B9DF6F"}, &inForce, {"1.1", "false"}},
      {"unknown version", {"0.9", "6B9DF6F"}, &inForce, {"other", "false"}},
      {"text meant to break the format", {"1.0\"} 9\n", "ABC"}, &inForce, {"other", "false"}},
      {"no known builds, own version",
       {MORVESK_VERSION_TEXT, "1"},
       nullptr,
       {MORVESK_VERSION_TEXT, "unchecked"}},
      {"no known builds, another version", {"x9", "1"}, nullptr, {"other", "unchecked"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LabelsOfBuild(c.seen, c.inForce, MORVESK_VERSION_TEXT), c.labels) << c.what;
  }
}

class CoreMetricsTest : public testing::Test {
 protected:
  void SetUp() override {
    test::WriteBytes(source_ / "content.m3u", "#EXTM3U\r\n");
    Publish();
    test::WriteBytes(dir_ / "known-builds", "1.0 6B9DF6F\n1.1 ABC\n");
  }

  std::string Publish() {
    publish::Publication published;
    std::string error;
    EXPECT_TRUE(publish::PublishGeneration(area_.Path(), source_.Path(), {}, &published, &error))
        << error;
    return published.generation;
  }

  std::unique_ptr<ServiceCore> NewCore(bool withKnownBuilds = true) {
    CoreSetup setup;
    setup.protectKey = kKey;
    setup.keySecret = std::string(32, 's');
    setup.filesDir = area_.Path();
    if (withKnownBuilds) {
      setup.knownBuildsFile = dir_ / "known-builds";
      setup.currentProgramUrl = "https://example.org/morvesk.exe";
    }
    std::unique_ptr<ServiceCore> core;
    std::string error;
    EXPECT_TRUE(ServiceCore::Create(setup, &core, &error)) << error;
    return core;
  }

  static std::string Text(ServiceCore& core) {
    std::string text;
    std::string error;
    EXPECT_TRUE(core.MetricsText(&text, &error)) << error;
    return text;
  }

  // A query key for a listed build.
  static std::string NewKey(ServiceCore& core) {
    const Reply reply =
        core.AnswerPost(PostRead::kWhole, test::QueryKeyForm(kKey, "1.0", "6B9DF6F"));
    EXPECT_EQ(reply.outcome, Outcome::kOk) << reply.detail;
    return reply.value.substr(3);
  }

  test::TempDir area_;
  test::TempDir source_;
  test::TempDir dir_;
};

TEST_F(CoreMetricsTest, CountsEveryPostByTypeAndOutcome) {
  const auto core = NewCore();
  ASSERT_TRUE(core);
  const std::string stale = "0123456789abcdef0123456789abcdef";
  core->AnswerPost(PostRead::kWhole, test::ProtocolForm("request_file", NewKey(*core)));
  core->AnswerPost(PostRead::kWhole, test::ProtocolForm("download_file", NewKey(*core)));
  core->AnswerPost(PostRead::kWhole, test::QueryKeyForm(kKey, "1.0", "6B9DF6E"));
  core->AnswerPost(PostRead::kWhole, test::QueryKeyForm("abcdefghijklmnopqr", "1.0", "6B9DF6F"));
  core->AnswerPost(PostRead::kWhole, test::ProtocolForm("request_file", stale));
  core->AnswerPost(PostRead::kWhole, test::ProtocolForm("download_file", stale));
  core->AnswerPost(PostRead::kWhole, test::ProtocolForm("download_file", stale));
  core->AnswerPost(PostRead::kWhole, test::ProtocolForm("Request_File", stale));
  core->AnswerPost(PostRead::kTooLarge);
  core->AnswerPost(PostRead::kMalformed);
  core->AnswerPost(PostRead::kFailed);

  const std::string text = Text(*core);
  std::map<std::string, double> expected;
  // Every pair is there from the start, so a rate sees its first post.
  for (const char* type : {"query_key", "request_file", "download_file", "other"}) {
    for (const char* outcome :
         {"ok", "bad_record", "unknown_build", "stale_key", "refused", "internal_error"}) {
      expected[std::string("morvesk_service_requests_total{outcome=\"") + outcome + "\",type=\"" +
               type + "\"}"] = 0;
    }
  }
  expected["morvesk_service_requests_total{outcome=\"ok\",type=\"query_key\"}"] = 2;
  expected["morvesk_service_requests_total{outcome=\"unknown_build\",type=\"query_key\"}"] = 1;
  expected["morvesk_service_requests_total{outcome=\"bad_record\",type=\"query_key\"}"] = 1;
  expected["morvesk_service_requests_total{outcome=\"ok\",type=\"request_file\"}"] = 1;
  expected["morvesk_service_requests_total{outcome=\"stale_key\",type=\"request_file\"}"] = 1;
  expected["morvesk_service_requests_total{outcome=\"ok\",type=\"download_file\"}"] = 1;
  expected["morvesk_service_requests_total{outcome=\"stale_key\",type=\"download_file\"}"] = 2;
  expected["morvesk_service_requests_total{outcome=\"refused\",type=\"other\"}"] = 3;
  expected["morvesk_service_requests_total{outcome=\"internal_error\",type=\"other\"}"] = 1;
  EXPECT_EQ(SamplesStarting(text, "morvesk_service_requests_total"), expected) << text;

  const std::map<std::string, double> counts = {
      {"morvesk_service_request_duration_seconds_count{type=\"download_file\"}", 3},
      {"morvesk_service_request_duration_seconds_count{type=\"other\"}", 4},
      {"morvesk_service_request_duration_seconds_count{type=\"query_key\"}", 4},
      {"morvesk_service_request_duration_seconds_count{type=\"request_file\"}", 2},
  };
  EXPECT_EQ(SamplesStarting(text, "morvesk_service_request_duration_seconds_count"), counts)
      << text;
  const auto samples = Samples(text);
  EXPECT_EQ(
      samples.at("morvesk_service_request_duration_seconds_bucket{type=\"query_key\",le=\"+Inf\"}"),
      4);
  EXPECT_GT(samples.at("morvesk_service_request_duration_seconds_sum{type=\"query_key\"}"), 0);
}

// A client's version becomes a label only when a known build has it, so no
// client can add series at will; a bad record names no build at all.
TEST_F(CoreMetricsTest, CountsTheBuildsSeenUnderLabelsFromTheKnownBuilds) {
  const auto core = NewCore();
  ASSERT_TRUE(core);
  for (const auto& [version, crc] : std::vector<std::pair<std::string, std::string>>{
           {"1.0", "6B9DF6F"},
           {"1.0", "6B9DF6F"},
           {"1.0", "1234"},
           {"1.1", "ABC"},
           {"7.7", "ABC"},
           {"evil\"} 1\n# TYPE x", "ABC"},
       }) {
    core->AnswerPost(PostRead::kWhole, test::QueryKeyForm(kKey, version, crc));
  }
  core->AnswerPost(PostRead::kWhole, test::QueryKeyForm("abcdefghijklmnopqr", "9.9", "ABC"));
  const std::string text = Text(*core);
  const std::map<std::string, double> expected = {
      {"morvesk_service_builds_seen_total{listed=\"false\",version=\"1.0\"}", 1},
      {"morvesk_service_builds_seen_total{listed=\"false\",version=\"other\"}", 2},
      {"morvesk_service_builds_seen_total{listed=\"true\",version=\"1.0\"}", 2},
      {"morvesk_service_builds_seen_total{listed=\"true\",version=\"1.1\"}", 1},
  };
  EXPECT_EQ(SamplesStarting(text, "morvesk_service_builds_seen_total"), expected) << text;
  EXPECT_EQ(text.find("evil"), std::string::npos);
  // Quoted: the text's figures (a start time, CPU seconds) may hold the digits.
  EXPECT_EQ(text.find("\"9.9\""), std::string::npos);
}

TEST_F(CoreMetricsTest, WithoutKnownBuildsOnlyTheServicesOwnVersionIsALabel) {
  const auto core = NewCore(false);
  ASSERT_TRUE(core);
  core->AnswerPost(PostRead::kWhole, test::QueryKeyForm(kKey, MORVESK_VERSION_TEXT, "1"));
  core->AnswerPost(PostRead::kWhole, test::QueryKeyForm(kKey, "0.1-beta", "1"));
  const std::string text = Text(*core);
  const std::map<std::string, double> expected = {
      {"morvesk_service_builds_seen_total{listed=\"unchecked\",version=\"" MORVESK_VERSION_TEXT
       "\"}",
       1},
      {"morvesk_service_builds_seen_total{listed=\"unchecked\",version=\"other\"}", 1},
  };
  EXPECT_EQ(SamplesStarting(text, "morvesk_service_builds_seen_total"), expected) << text;
  EXPECT_EQ(text.find("morvesk_service_known_builds"), std::string::npos)
      << "no known builds file, no figures of one";
}

// A scrape reads a changed file as a request would; a broken one leaves the
// builds read before in force, and the figures say both.
TEST_F(CoreMetricsTest, ShowsTheKnownBuildsAndTheirLastReload) {
  const auto core = NewCore();
  ASSERT_TRUE(core);
  const double start = NowSeconds();
  auto samples = Samples(Text(*core));
  EXPECT_EQ(samples.at("morvesk_service_known_builds"), 2);
  EXPECT_EQ(samples.at("morvesk_service_known_builds_reload_success"), 1);
  const double firstRead = samples.at("morvesk_service_known_builds_reload_timestamp_seconds");
  EXPECT_LE(firstRead, start + 1);
  EXPECT_GT(firstRead, start - 60);

  test::WriteBytes(dir_ / "known-builds.new", "1.0 not-a-crc\n");
  fs::rename(dir_ / "known-builds.new", dir_ / "known-builds");
  samples = Samples(Text(*core));
  EXPECT_EQ(samples.at("morvesk_service_known_builds"), 2);
  EXPECT_EQ(samples.at("morvesk_service_known_builds_reload_success"), 0);
  EXPECT_GE(samples.at("morvesk_service_known_builds_reload_timestamp_seconds"), firstRead);

  test::WriteBytes(dir_ / "known-builds.new", "1.0 6B9DF6F\n1.1 ABC\n1.2 DEF\n");
  fs::rename(dir_ / "known-builds.new", dir_ / "known-builds");
  samples = Samples(Text(*core));
  EXPECT_EQ(samples.at("morvesk_service_known_builds"), 3);
  EXPECT_EQ(samples.at("morvesk_service_known_builds_reload_success"), 1);
}

TEST_F(CoreMetricsTest, NamesTheGenerationServedAndNoneForAPlainFolder) {
  const auto core = NewCore();
  ASSERT_TRUE(core);
  const std::string next = Publish();
  const std::map<std::string, double> expected = {
      {"morvesk_service_generation_info{generation=\"" + next + "\"}", 1}};
  EXPECT_EQ(SamplesStarting(Text(*core), "morvesk_service_generation_info"), expected);

  CoreSetup plain;
  plain.protectKey = kKey;
  plain.keySecret = std::string(32, 's');
  plain.filesDir = source_.Path();
  std::unique_ptr<ServiceCore> plainCore;
  std::string error;
  ASSERT_TRUE(ServiceCore::Create(plain, &plainCore, &error)) << error;
  EXPECT_TRUE(SamplesStarting(Text(*plainCore), "morvesk_service_generation_info").empty());
}

TEST_F(CoreMetricsTest, CountsPostsFromManyThreadsExactly) {
  const auto core = NewCore();
  ASSERT_TRUE(core);
  constexpr int kThreads = 8;
  constexpr int kPosts = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&core] {
      for (int i = 0; i < kPosts; ++i) core->AnswerPost(PostRead::kMalformed);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto samples = Samples(Text(*core));
  EXPECT_EQ(samples.at("morvesk_service_requests_total{outcome=\"refused\",type=\"other\"}"),
            kThreads * kPosts);
  EXPECT_EQ(samples.at("morvesk_service_request_duration_seconds_count{type=\"other\"}"),
            kThreads * kPosts);
}

TEST_F(CoreMetricsTest, ShowsThisProcesssOwnFigures) {
  const auto core = NewCore();
  ASSERT_TRUE(core);
  const auto samples = Samples(Text(*core));
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_EQ(samples.at("process_max_fds"),
            files.rlim_cur == RLIM_INFINITY ? INFINITY : static_cast<double>(files.rlim_cur));
  EXPECT_GE(samples.at("process_open_fds"), 3);  // standard input, output and error at least
  EXPECT_GT(samples.at("process_resident_memory_bytes"), 1024 * 1024);
  EXPECT_GE(samples.at("process_virtual_memory_bytes"),
            samples.at("process_resident_memory_bytes"));
  EXPECT_GE(samples.at("process_cpu_seconds_total"), 0);
  // Each test runs in a process of its own, started moments ago.
  EXPECT_LE(samples.at("process_start_time_seconds"), NowSeconds() + 1);
  EXPECT_GT(samples.at("process_start_time_seconds"), NowSeconds() - 300);
}

// Prometheus's own checker, which also lints names, units and help texts.
TEST_F(CoreMetricsTest, TheTextPassesPromtool) {
  const auto core = NewCore();
  ASSERT_TRUE(core);
  core->AnswerPost(PostRead::kWhole, test::QueryKeyForm(kKey, "1.0", "6B9DF6F"));
  core->AnswerPost(PostRead::kWhole, test::QueryKeyForm(kKey, "7.7", "ABC"));
  const std::string text = Text(*core);
  const auto checked =
      test::RunProgram(MORVESK_PROMTOOL, {"check", "metrics"}, dir_.Path().string(), text, 30);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out + checked.err, "");
}

}  // namespace
}  // namespace morvesk::service
