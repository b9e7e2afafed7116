// The pure parts of the stream checks: which entry a playlist leads to, the
// headers an entry asks for, and what the publishing rules make of a run.
#include <gtest/gtest.h>

#include "publisher/aggregator/checks/body_budget.h"
#include "publisher/aggregator/checks/hls.h"
#include "publisher/aggregator/checks/probe_policy.h"
#include "publisher/aggregator/checks/probe_state.h"
#include "publisher/aggregator/checks/stream_headers.h"
#include "publisher/aggregator/url_parts.h"
#include "tests/support/tempdir.h"

namespace morvesk::aggregator {
namespace {

TEST(HlsTest, APlaylistLeadsWhereAPlayerStarts) {
  const struct {
    const char* playlist;
    const char* next;  // nullptr: no entry
  } cases[] = {
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow/"
       "i.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nhi.m3u8\n",
       "low/i.m3u8"},
      {"#EXTM3U\n#EXTINF:6,\na.ts\n#EXTINF:6,\nb.ts\n#EXTINF:6,\nc.ts\n#EXTINF:6,\nd.ts\n", "b.ts"},
      {"#EXTM3U\r\n#EXTINF:6,\r\na\r\n#EXTINF:6,\r\nb\r\n#EXTINF:6,\r\nc\r\n#EXT-X-ENDLIST\r\n",
       "a"},
      {"#EXTM3U\n#EXTINF:6,\nonly.ts\n#EXTINF:6,\nsecond.ts\n", "only.ts"},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:6\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playlist);
    const auto next = NextEntry(c.playlist);
    if (!c.next) {
      EXPECT_FALSE(next);
    } else {
      EXPECT_EQ(next.value_or("(none)"), c.next);
    }
  }
}

TEST(HlsTest, AMasterOffersItsHighestResolutionAndBandwidth) {
  const struct {
    const char* playlist;
    std::uint32_t width, height;
    std::uint64_t bandwidth;
  } cases[] = {
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow.m3u8\n"
       "#EXT-X-STREAM-INF:RESOLUTION=1920x1080,CODECS=\"avc1.640028,mp4a.40.2\",BANDWIDTH=5000000\n"
       "hi.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=7000000,RESOLUTION=1280x720\nmid.m3u8\n",
       1920, 1080, 7000000},
      // Resolution by height, then width; a quoted value may hold "=" and ",".
      {"#EXTM3U\r\n#EXT-X-STREAM-INF:RESOLUTION=1440x1080\r\na\r\n"
       "#EXT-X-STREAM-INF:VIDEO-RANGE=SDR,NAME=\"a=b,c\",RESOLUTION=1920x1080\r\nb\r\n",
       1920, 1080, 0},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\naudio.m3u8\n", 0, 0,
       128000},
      // What is not a whole number counts for nothing.
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=12ab,RESOLUTION=1920x\nv.m3u8\n"
       "#EXT-X-STREAM-INF:RESOLUTION=x720,BANDWIDTH=-5\nw.m3u8\n",
       0, 0, 0},
      // Trick-play variants are no picture a player shows.
      {"#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=9000000,RESOLUTION=3840x2160,URI=\"i.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=854x480\nv.m3u8\n",
       854, 480, 1000000},
      {"#EXTM3U\n#EXTINF:6,\na.ts\n#EXTINF:6,\nb.ts\n", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playlist);
    const auto figures = ReadMasterFigures(c.playlist);
    EXPECT_EQ(figures.width, c.width);
    EXPECT_EQ(figures.height, c.height);
    EXPECT_EQ(figures.bandwidth, c.bandwidth);
  }
}

TEST(HlsTest, EntriesResolveAgainstTheFinalAddress) {
  const struct {
    const char *base, *reference, *resolved;
  } cases[] = {
      {"http://h.example/live/a/index.m3u8", "seg-1.ts", "http://h.example/live/a/seg-1.ts"},
      {"http://h.example/live/a/index.m3u8", "../b/x", "http://h.example/live/b/x"},
      {"http://h.example/live/a/index.m3u8?t=1", "/abs/v.m3u8", "http://h.example/abs/v.m3u8"},
      {"https://h.example:8443/a/", "http://other.example/s.ts", "http://other.example/s.ts"},
      {"https://h.example/a/", "//cdn.example/s", "https://cdn.example/s"},
      // Players take blanks in addresses; requests carry them encoded.
      {"http://h.example/live/a/index.m3u8", "seg 1.ts", "http://h.example/live/a/seg%201.ts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveAddress(c.base, c.reference).value_or("(none)"), c.resolved) << c.reference;
  }
  EXPECT_EQ(RequestAddress("http://h.example/my channel.ts"), "http://h.example/my%20channel.ts");
  EXPECT_EQ(RequestAddress("http://h.example:99999/"), std::nullopt);
  EXPECT_TRUE(LooksLikePlaylist("\xEF\xBB\xBF #EXTM3U\n", "video/mp2t"));
  EXPECT_TRUE(LooksLikePlaylist("garbage", "Application/X-MpegURL"));
  EXPECT_FALSE(LooksLikePlaylist("\x47\x40\x00", "video/mp2t"));
}

TEST(UrlPartsTest, TheSchemeIsReadAsWrittenOnlyBeforeColonSlashSlash) {
  const struct {
    const char* address;
    const char* scheme;  // nullptr: none
  } cases[] = {
      {"HTTPS://h.example/", "HTTPS"}, {"svn+ssh://h/", "svn+ssh"},
      {"x-y.z://a", "x-y.z"},          {"://h/", nullptr},
      {"1http://h/", nullptr},         {"ht tp://h/", nullptr},
      {"h.example/a://b", nullptr},    {"mailto:a@b", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SchemeOf(c.address).value_or("(none)"), c.scheme ? c.scheme : "(none)") << c.address;
  }
}

// Headers as "Name: value" lines, in the order HeadersOf gives them.
std::vector<std::string> HeaderLines(const StreamHeaders& headers) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : headers) lines.push_back(name + ": " + value);
  return lines;
}

TEST(StreamHeadersTest, EveryFormAnEntryWritesItsHeadersInIsRead) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* entry;
    Lines headers;
  } cases[] = {
      // #EXTVLCOPT, the value bare or in double quotes.
      {"#EXTINF:-1,A\r\n#EXTVLCOPT:http-user-agent=Box/1\r\n#EXTVLCOPT:http-referrer=http://r/\r\n"
       "http://s/\r\n",
       {"User-Agent: Box/1", "Referer: http://r/"}},
      {"#EXTINF:-1,A\r\n#EXTVLCOPT:http-user-agent=\"Dalvik/2.1.0 (Linux; U)\"\r\n"
       "#EXTVLCOPT:HTTP-Referer=http://o/\r\nhttp://s/\r\n",
       {"User-Agent: Dalvik/2.1.0 (Linux; U)", "Referer: http://o/"}},
      // The #EXTINF attributes, in each spelling.
      {"#EXTINF:-1 user-agent=\"Box 2\" referrer=\"http://p/\",Title\r\nhttp://s/\r\n",
       {"User-Agent: Box 2", "Referer: http://p/"}},
      {"#EXTINF:-1 http-user-agent=\"Box 3\" HTTP-REFERRER=\"http://q/\",T\r\nhttp://s/\r\n",
       {"User-Agent: Box 3", "Referer: http://q/"}},
      {"#EXTINF:-1 tvg-id=\"x\" referer=\"http://q/\",T\r\nhttp://s/\r\n", {"Referer: http://q/"}},
      // The media-centre form: names in any case, values percent-encoded, any header.
      {"#EXTINF:-1,T\r\nhttp://s/a.m3u8|user-agent=Box%2F4%20(TV)&REFERER=http%3A%2F%2Fr%2F%3Fa%3D1"
       "&X-Token=a+b%3D&Origin=http://o\r\n",
       {"User-Agent: Box/4 (TV)", "Referer: http://r/?a=1", "X-Token: a+b=", "Origin: http://o"}},
      {"http://s/a.m3u8|Referrer=http://r/\r\n", {"Referer: http://r/"}},
      // Kodi's property, in the same form.
      {"#EXTINF:-1,T\r\n#KODIPROP:inputstream.adaptive.license_type=clearkey\r\n"
       "#KODIPROP:inputstream.adaptive.stream_headers=User-Agent=Box%2F5&Cookie=k%3Dv\r\n"
       "http://s/\r\n",
       {"User-Agent: Box/5", "Cookie: k=v"}},
      // The more particular form wins: attribute, option, property, the address's own.
      {"#EXTINF:-1 user-agent=\"attr\" referrer=\"http://attr/\",T\r\n"
       "#EXTVLCOPT:http-user-agent=option\r\n"
       "#KODIPROP:inputstream.adaptive.stream_headers=user-agent=kodi&Origin=http://k/\r\n"
       "http://s/|User-Agent=pipe\r\n",
       {"User-Agent: pipe", "Referer: http://attr/", "Origin: http://k/"}},
      {"#EXTINF:-1,T\r\n#EXTVLCOPT:http-user-agent=first\r\n#EXTVLCOPT:http-user-agent=last\r\n"
       "http://s/\r\n",
       {"User-Agent: last"}},
      // Nothing that changes where a request goes or adds a line to it.
      {"http://s/|Host=evil&Content-Length=5&Transfer-Encoding=chunked&Connection=close&Expect=1"
       "&X-A=1%0D%0AX-B: 2&X-C=%00&Bad Name=1&X-Empty=&=v&novalue&X-Ok=%zz\r\n",
       {"X-Ok: %zz"}},
      // Words in the title are not attributes, nor are attributes in other names.
      {"#EXTINF:-1 x-user-agent=\"no\",user-agent=\"title\"\r\nhttp://s/\r\n", {}},
      {"http://s/\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(HeaderLines(HeadersOf(c.entry)), c.headers);
  }
}

TEST(StreamHeadersTest, ThePartAfterTheBarIsNeverRequested) {
  EXPECT_EQ(RequestedAddress("http://s/a.m3u8|User-Agent=x"), "http://s/a.m3u8");
  EXPECT_EQ(RequestedAddress("http://s/a b.m3u8 |Referer=x|y"), "http://s/a b.m3u8");
  EXPECT_EQ(RequestedAddress("http://s/a.m3u8"), "http://s/a.m3u8");
}

TEST(BodyBudgetTest, BodiesWaitWhileOthersHoldTheBudgetAndTheFirstHolderNeverWaits) {
  BodyBudget budget(100);
  // Step by step: a holder asks to hold more (may it? what it then holds),
  // or its request ends (more: 0, ends); then who may go on, if anyone.
  constexpr std::size_t kNone = 99;
  const struct {
    std::size_t holder, more;
    bool ends, may;
    std::size_t holds, goesOn;
  } steps[] = {
      {1, 60, false, true, 60, kNone},   {2, 30, false, true, 30, kNone},
      {3, 20, false, false, 0, kNone},    // no room: it waits
      {2, 20, false, false, 30, kNone},   // nor for 2
      {1, 500, false, true, 560, kNone},  // the first holder goes on past the budget
      {1, 0, true, true, 0, 2},           // it ended: 2 now holds first and goes on
      {2, 70, false, true, 100, kNone},   // 3 still does not fit
      {2, 0, true, true, 0, 3},           // now it does
      {3, 20, false, true, 20, kNone},   {4, 8, false, true, 0, kNone},  // media: nobody holds it
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const auto& step = steps[i];
    if (step.ends) {
      budget.Ended(step.holder);
    } else {
      const bool may = budget.MayGrow(step.holder, step.more);
      EXPECT_EQ(may, step.may);
      if (may) budget.Holds(step.holder, step.holds);
    }
    EXPECT_EQ(budget.NextToGoOn().value_or(kNone), step.goesOn);
  }
  EXPECT_FALSE(budget.Spent());
  budget.Holds(5, 80);
  EXPECT_TRUE(budget.Spent());
  // Alone, a body larger than the whole budget still goes on.
  BodyBudget small(10);
  EXPECT_TRUE(small.MayGrow(7, 1000));
}

TEST(ProbePolicyTest, RunsOfResultsDecideWhatIsPublished) {
  using C = StreamClass;
  const PublishRules rules{2, 3};
  const struct {
    std::vector<C> runs;
    Verdict last;
  } cases[] = {
      {{C::kDead}, Verdict::kPublish},
      {{C::kDead, C::kDead}, Verdict::kRemovedDead},
      {{C::kDead, C::kAlive, C::kDead}, Verdict::kPublish},
      {{C::kDead, C::kDead, C::kAlive}, Verdict::kPublish},
      {{C::kTransient, C::kCertificate}, Verdict::kPublish},
      {{C::kTransient, C::kCertificate, C::kTransient}, Verdict::kRemovedStale},
      {{C::kTransient, C::kBlocked, C::kTransient}, Verdict::kPublish},
      {{C::kDead, C::kTransient, C::kTransient}, Verdict::kRemovedStale},
      {{C::kBlocked, C::kBlocked, C::kBlocked, C::kBlocked}, Verdict::kPublish},
      {{C::kUnchecked, C::kUnchecked, C::kUnchecked}, Verdict::kPublish},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    AddressRecord record;
    Verdict verdict = Verdict::kPublish;
    for (const auto streamClass : cases[i].runs) {
      record = NextRecord(record, streamClass);
      verdict = Decide(record, streamClass, rules);
    }
    EXPECT_EQ(verdict, cases[i].last);
  }
}

TEST(ProbeStateTest, KeepsRecordsBetweenRunsAndTakesADamagedFileForAFirstRun) {
  test::TempDir dir;
  EXPECT_NE(LoadProbeState(dir / "state").firstRun, "");
  // Players take addresses with blanks inside, so the state keeps them whole.
  const ProbeState state = {{"http://a.example/x?y=1&z", {2, 5, false}},
                            {"https://b.example/", {0, 0, true}},
                            {"http://c.example/my channel.ts", {1, 1, true}}};
  std::string error;
  ASSERT_TRUE(SaveProbeState(dir / "state", state, &error)) << error;
  const auto loaded = LoadProbeState(dir / "state");
  EXPECT_EQ(loaded.firstRun, "");
  ASSERT_EQ(loaded.records.size(), 3u);
  const auto& a = loaded.records.at("http://a.example/x?y=1&z");
  EXPECT_EQ(a.deadRuns, 2);
  EXPECT_EQ(a.runsWithoutAlive, 5);
  EXPECT_FALSE(a.published);
  EXPECT_TRUE(loaded.records.at("https://b.example/").published);
  EXPECT_EQ(loaded.records.at("http://c.example/my channel.ts").deadRuns, 1);
  EXPECT_EQ(std::filesystem::status(dir / "state" / kProbeStateFile).permissions(),
            std::filesystem::perms(0640));
  // Nothing but the state itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "state"),
                          std::filesystem::directory_iterator()),
            1);

  for (const char* damaged :
       {"", "something else\n", "morvesk stream checks 1\n1 x 0 http://a/\n"}) {
    test::WriteBytes(dir / "state" / kProbeStateFile, damaged);
    const auto again = LoadProbeState(dir / "state");
    EXPECT_NE(again.firstRun, "") << damaged;
    EXPECT_TRUE(again.records.empty()) << damaged;
  }
}

}  // namespace
}  // namespace morvesk::aggregator
