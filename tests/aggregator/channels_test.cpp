// Which streams are variants of one channel, which variant comes first, and
// the order of the channels.
#include "publisher/aggregator/channels.h"

#include <gtest/gtest.h>

#include "publisher/aggregator/title_marks.h"

namespace morvesk::aggregator {
namespace {

// The streams of entries (each its lines before the address), addressed
// http://h/0, http://h/1, ...
std::vector<Stream> Streams(const std::vector<std::string>& entries) {
  std::string source;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    source += entries[i] + "\nhttp://h/" + std::to_string(i) + "\n";
  }
  auto streams = ParsePlaylist(source).streams;
  EXPECT_EQ(streams.size(), entries.size());
  return streams;
}

// The channels as the addresses of their variants, in order.
std::vector<std::vector<std::string>> Arranged(std::vector<Stream> streams,
                                               const std::vector<VariantFigures>& figures = {}) {
  Channels channels;
  std::string error;
  EXPECT_TRUE(ArrangeChannels(std::move(streams), figures, &channels, &error)) << error;
  std::vector<std::vector<std::string>> arranged(channels.Size());
  for (std::size_t c = 0; c < channels.Size(); ++c) {
    for (const auto& variant : channels.Variants(c)) arranged[c].emplace_back(variant.Address());
  }
  return arranged;
}

TEST(TitleMarksTest, OnlyMarksAtTheEndAreSetAside) {
  const struct {
    const char* title;
    const char* channel;
    int height;
  } cases[] = {
      {"РБК (1080p) [Geo-blocked]", "РБК", 1080},
      {"РБК (СПБ) (576p)", "РБК (СПБ)", 576},
      {"Первый Музыкальный Канал 4K (2160p)", "Первый Музыкальный Канал", 2160},
      {"Наше Крутое HD (1080p) [Not 24/7]", "Наше Крутое", 1080},
      {"ITV HD", "ITV", 720},
      {"Channel [FHD] [not 24/7]", "Channel", 1080},
      {"Channel (HD) UHD", "Channel", 2160},
      {"Channel 8K", "Channel", 4320},
      {"Channel sd", "Channel", 576},
      {"Channel (576i)", "Channel", 576},
      {"Channel HD (576p)", "Channel", 576},
      {"Россия 1 +6 (360p)", "Россия 1 +6", 360},
      // Marks inside a name, and what only looks like one, stay.
      {"HD life (1080p)", "HD life", 1080},
      {"Любимый HD/ТНТ4 (576p)", "Любимый HD/ТНТ4", 576},
      {"Freedom (FREEДOM) (UATV) (720p)", "Freedom (FREEДOM) (UATV)", 720},
      {"Радио Хит (Орск)", "Радио Хит (Орск)", 0},
      {"Channel HD+", "Channel HD+", 0},
      {"Channel (10800p)", "Channel (10800p)", 0},
      {"Channel (p)", "Channel (p)", 0},
      {"Channel 1080p", "Channel 1080p", 0},
      {"(1080p)", "", 1080},
      {"HD", "", 720},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    const auto marks = ReadTitleMarks(c.title);
    EXPECT_EQ(marks.channel, c.channel) << c.title;
    EXPECT_EQ(marks.height, c.height) << c.title;
  }
}

TEST(ChannelsTest, VariantsMergeOnlyWhenSure) {
  const struct {
    const char *a, *b;
    bool merged;
  } cases[] = {
      // The same tvg-id and title, quality marks aside (the corpus's РБК and
      // Первый Музыкальный Канал).
      {R"(#EXTINF:-1 tvg-id="RBKTV.ru",РБК (1080p))", R"(#EXTINF:-1 tvg-id="RBKTV.ru",РБК (576p))",
       true},
      {R"(#EXTINF:-1 tvg-id="RBKTV.ru" status="online",РБК (1080p))",
       R"(#EXTINF:-1 tvg-id="RBKTV.ru" status="blocked",РБК (1080p) [Geo-blocked])", true},
      {R"(#EXTINF:-1 tvg-id="FirstMusicChannel.by",Первый Музыкальный Канал HD (720p))",
       R"(#EXTINF:-1 tvg-id="FirstMusicChannel.by",Первый Музыкальный Канал 4K (2160p))", true},
      {R"(#EXTINF:-1 tvg-id="ITV.ua",ITV (480p))", R"(#EXTINF:-1 tvg-id="ITV.ua",ITV HD)", true},
      // Letters compared by case folding, Ё as Е, apostrophes, blanks and
      // hyphens alike, the tvg-id too.
      {R"(#EXTINF:-1 tvg-id="MirSeriala.ru",Мир Сериала (576p))",
       R"(#EXTINF:-1 tvg-id="MirSeriala.ru",Мир сериала (576p) [Not 24/7])", true},
      {R"(#EXTINF:-1 tvg-id="SferaTV.ua",Сфера ТВ)",
       R"(#EXTINF:-1 tvg-id="SferaTV.ua",Сфера-ТВ (720p))", true},
      {R"(#EXTINF:-1 tvg-id="Yolki.ru",Ёлки)", R"(#EXTINF:-1 tvg-id="Yolki.ru",Елки HD)", true},
      {R"(#EXTINF:-1 tvg-id="Ozbekiston.uz",O'zbekiston (480p))",
       "#EXTINF:-1 tvg-id=\"Ozbekiston.uz\",O\u2018zbekiston (576p)", true},
      {"#EXTINF:-1 tvg-id=\"Dom.ru\",Дом  кино\u00A0Премиум",
       R"(#EXTINF:-1 tvg-id="Dom.ru",Дом кино Премиум)", true},
      {R"(#EXTINF:-1 tvg-ID="rbktv.RU",РБК)", R"(#EXTINF:-1 tvg-id="RBKTV.ru",РБК (480p))", true},
      // Without a tvg-id: the same title in the same group, whether the
      // group is an attribute, an #EXTGRP line or none.
      {"#EXTINF:-1 tvg-id=\"\",ВТВ Плюс (Херсон) (576p)", "#EXTINF:-1,ВТВ Плюс (Херсон) (576p)",
       true},
      {R"(#EXTINF:-1 group-title="Новости",Россия 24)",
       R"(#EXTINF:-1 group-title="новости",Россия 24 (720p))", true},
      {R"(#EXTINF:-1 group-title="Новости",Россия 24)", "#EXTINF:-1,Россия 24 HD\n#EXTGRP:Новости",
       true},
      // Not sure, so not merged: a region, another channel of the family, a
      // timeshift, a webcam, another script, look-alike letters, a typo,
      // another word, another id or group, an id on one side only.
      {R"(#EXTINF:-1 tvg-id="RBKTV.ru",РБК (576p))",
       R"(#EXTINF:-1 tvg-id="RBKTV.ru",РБК (СПБ) (576p))", false},
      {R"(#EXTINF:-1 tvg-id="FirstMusicChannel.by",Первый Музыкальный Канал (576p))",
       R"(#EXTINF:-1 tvg-id="FirstMusicChannel.by",Первый Музыкальный Канал Int (576p))", false},
      {R"(#EXTINF:-1 tvg-id="Russia1.ru",Россия 1 +6 (360p))",
       R"(#EXTINF:-1 tvg-id="Russia1.ru",Россия 1 (576p))", false},
      {R"(#EXTINF:-1 tvg-id="RadioGovoritMoskva.ru",Радио Говорит Москва (Веб-камера) (720p))",
       R"(#EXTINF:-1 tvg-id="RadioGovoritMoskva.ru",Радио Говорит Москва (404p) [Not 24/7])",
       false},
      {R"(#EXTINF:-1 tvg-id="Belarus24.by",Беларусь 24 (1080p))",
       R"(#EXTINF:-1 tvg-id="Belarus24.by",Belarus 24 (720p))", false},
      {R"(#EXTINF:-1 tvg-id="K1.ua",K1 (512p))", R"(#EXTINF:-1 tvg-id="K1.ua",К1 (576p))", false},
      {R"(#EXTINF:-1 tvg-id="MirBelogoryaTV.ru",Мир Белогорья (720p))",
       R"(#EXTINF:-1 tvg-id="MirBelogoryaTV.ru",Мир Белагорья (720p))", false},
      {R"(#EXTINF:-1 tvg-id="Milliy.uz",Milliy (480p))",
       R"(#EXTINF:-1 tvg-id="Milliy.uz",Milliy TV (480p))", false},
      {R"(#EXTINF:-1 tvg-id="Life.ru",HD life (1080p))", R"(#EXTINF:-1 tvg-id="Life.ru",life)",
       false},
      {R"(#EXTINF:-1 tvg-id="Evraziya.ru",Евразия)",
       R"(#EXTINF:-1 tvg-id="EvraziyaOrsk.ru",Евразия)", false},
      {R"(#EXTINF:-1 group-title="Новости",Россия 24)",
       R"(#EXTINF:-1 group-title="Спорт",Россия 24)", false},
      {R"(#EXTINF:-1 group-title="Новости",Россия 24)", "#EXTINF:-1,Россия 24", false},
      {R"(#EXTINF:-1 tvg-id="Russia24.ru",Россия 24)", "#EXTINF:-1,Россия 24", false},
      // A title of marks only, or none, names no channel.
      {R"(#EXTINF:-1 tvg-id="X.ru",HD)", R"(#EXTINF:-1 tvg-id="X.ru",HD (720p))", false},
      {R"(#EXTINF:-1 tvg-id="X.ru",(1080p))", R"(#EXTINF:-1 tvg-id="X.ru",(1080p))", false},
      {R"(#EXTINF:-1 tvg-id="X.ru",)", R"(#EXTINF:-1 tvg-id="X.ru",)", false},
      {"#EXTVLCOPT:http-user-agent=A", "#EXTVLCOPT:http-user-agent=A", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    const auto streams = Streams({c.a, c.b});
    const auto a = ChannelKey(streams[0]), b = ChannelKey(streams[1]);
    EXPECT_EQ(a && b && *a == *b, c.merged);
    EXPECT_EQ(Arranged(Streams({c.a, c.b})).size(), c.merged ? 1u : 2u);
  }
}

TEST(ChannelsTest, WithoutChecksTheMarksAndTheSourceOrderDecide) {
  EXPECT_EQ(Arranged(Streams({
                R"(#EXTINF:-1 tvg-id="X.ru",X (480p))",
                R"(#EXTINF:-1 tvg-id="X.ru",X)",
                R"(#EXTINF:-1 tvg-id="X.ru",X (1080p))",
                R"(#EXTINF:-1 tvg-id="X.ru",X HD)",
                R"(#EXTINF:-1 tvg-id="X.ru",X (1080p) [Geo-blocked])",
            })),
            (std::vector<std::vector<std::string>>{
                {"http://h/2", "http://h/4", "http://h/3", "http://h/0", "http://h/1"}}));
  Channels channels;
  std::string error;
  ASSERT_TRUE(ArrangeChannels(Streams({R"(#EXTINF:-1 tvg-id="X.ru",x (480p))",
                                       R"(#EXTINF:-1 tvg-id="X.ru",X (720p) [Not 24/7])"}),
                              {}, &channels, &error));
  // The channel is named by its best variant, marks aside.
  EXPECT_EQ(channels.Name(0), "X");
  EXPECT_EQ(channels.VariantCount(), 2u);
}

TEST(ChannelsTest, ChecksRankByClassThenHeightThenBandwidthThenSource) {
  const auto entry = [](const char* title) {
    return std::string("#EXTINF:-1 tvg-id=\"X.ru\",") + title;
  };
  const auto master = [](std::uint32_t height, std::uint64_t bandwidth) {
    return MasterFigures{height * 16 / 9, height, bandwidth};
  };
  const std::vector<std::string> entries = {
      entry("X (2160p)"), entry("X (2160p)"), entry("X (2160p)"), entry("X (2160p)"),
      entry("X (2160p)"), entry("X (480p)"),  entry("X (1080p)"), entry("X (720p)"),
      entry("X"),         entry("X"),         entry("X"),
  };
  const std::vector<VariantFigures> figures = {
      {StreamClass::kDead, {}},
      {StreamClass::kCertificate, {}},
      {StreamClass::kTransient, {}},
      {StreamClass::kBlocked, {}},
      {StreamClass::kUnchecked, {}},
      // Among the alive: the master's height before the title's mark, then
      // the bandwidth, then the order of the sources.
      {StreamClass::kAlive, master(1080, 0)},
      {StreamClass::kAlive, master(576, 4000000)},
      {StreamClass::kAlive, {}},
      {StreamClass::kAlive, master(0, 3000000)},
      {StreamClass::kAlive, {}},
      {StreamClass::kAlive, master(0, 5000000)},
  };
  EXPECT_EQ(
      Arranged(Streams(entries), figures),
      (std::vector<std::vector<std::string>>{
          {"http://h/5", "http://h/7", "http://h/6", "http://h/10", "http://h/8", "http://h/9",
           "http://h/4", "http://h/3", "http://h/2", "http://h/1", "http://h/0"}}));
}

TEST(ChannelsTest, ChannelsGoByNameWithRussianCollationTiesByAddress) {
  // Each its own channel: another tvg-id each.
  std::vector<std::string> entries;
  const char* names[] = {"яблоко", "apple", "Ёлка", "елка", "Ель", "Банан", "банан", "2x2", "Жук"};
  for (const auto* name : names) {
    entries.push_back("#EXTINF:-1 tvg-id=\"" + std::to_string(entries.size()) + "\"," + name);
  }
  Channels channels;
  std::string error;
  ASSERT_TRUE(ArrangeChannels(Streams(entries), {}, &channels, &error)) << error;
  std::vector<std::string> order;
  for (std::size_t c = 0; c < channels.Size(); ++c) order.emplace_back(channels.Name(c));
  EXPECT_EQ(order, (std::vector<std::string>{"2x2", "Банан", "банан", "Ёлка", "елка", "Ель", "Жук",
                                             "яблоко", "apple"}));
  // By the name without marks: "А [Not 24/7]" is channel "А", before "А (Юг)".
  EXPECT_EQ(
      Arranged(Streams({"#EXTINF:-1 tvg-id=\"2\",А (Юг)", "#EXTINF:-1 tvg-id=\"1\",А [Not 24/7]"})),
      (std::vector<std::vector<std::string>>{{"http://h/1"}, {"http://h/0"}}));
}

}  // namespace
}  // namespace morvesk::aggregator
