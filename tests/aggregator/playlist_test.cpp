#include "publisher/aggregator/playlist.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvesk::aggregator {
namespace {

struct ExpectedStream {
  std::string name, address, text;
};

struct Case {
  const char* what;
  std::string source;
  std::vector<ExpectedStream> streams;
  std::map<std::string, std::size_t> dropped;
  bool windows1251 = false;
};

std::size_t StreamLines(const Playlist& playlist) {
  std::size_t lines = 0;
  for (const auto& stream : playlist.streams) {
    const auto& text = stream.Text();
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return lines;
}

TEST(PlaylistTest, ReadsPlaylistsAsFoundInTheWild) {
  const Case cases[] = {
      {"byte-order mark, CR LF, header with attributes",
       "\xEF\xBB\xBF#EXTM3U url-tvg=\"http://e/x.xml\"\r\n#EXTINF:-1 tvg-id=\"a\",One\r\n"
       "http://a/1\r\n",
       {{"One", "http://a/1", "#EXTINF:-1 tvg-id=\"a\",One\r\nhttp://a/1\r\n"}},
       {{"header", 1}}},
      {"no header, LF, no final line end",
       "#EXTINF:0,Two\nhttp://a/2",
       {{"Two", "http://a/2", "#EXTINF:0,Two\r\nhttp://a/2\r\n"}},
       {}},
      {"CR alone ends lines, blanks around are trimmed",
       "#EXTM3U\r  #EXTINF:-1 ,  Three  \r\thttp://a/3 \r",
       {{"Three", "http://a/3", "#EXTINF:-1 ,  Three\r\nhttp://a/3\r\n"}},
       {{"header", 1}}},
      {"commas and quotes inside quoted values, attributes in any order",
       "#EXTINF:-1 group-title='News, \"World\"' tvg-name=\"A, B\" tvg-id=\"\",Title, with comma\n"
       "rtmp://a/4\n",
       {{"Title, with comma", "rtmp://a/4",
         "#EXTINF:-1 group-title='News, \"World\"' tvg-name=\"A, B\" tvg-id=\"\",Title, with "
         "comma\r\nrtmp://a/4\r\n"}},
       {}},
      {"quotes that open no value are plain characters",
       "#EXTINF:-1,Rock 'n' \"Roll\"\nhttp://a/5\n",
       {{"Rock 'n' \"Roll\"", "http://a/5", "#EXTINF:-1,Rock 'n' \"Roll\"\r\nhttp://a/5\r\n"}},
       {}},
      {"an unclosed value: the title follows the last comma",
       "#EXTINF:-1 tvg-name=\"Broken,Six\nhttp://a/6\n",
       {{"Six", "http://a/6", "#EXTINF:-1 tvg-name=\"Broken,Six\r\nhttp://a/6\r\n"}},
       {}},
      {"option lines before and after #EXTINF stay with their stream, in order",
       "#KODIPROP:inputstream=adaptive\n#EXTINF:-1,Seven\n#EXTGRP:Music\n"
       "#EXTVLCOPT:http-referrer=http://r/\nhttp://a/7\n",
       {{"Seven", "http://a/7",
         "#EXTINF:-1,Seven\r\n#KODIPROP:inputstream=adaptive\r\n#EXTGRP:Music\r\n"
         "#EXTVLCOPT:http-referrer=http://r/\r\nhttp://a/7\r\n"}},
       {}},
      {"directives in any case",
       "#extm3u\n#extinf:-1,Eight\n#extvlcopt:x=y\nhttp://a/8\n",
       {{"Eight", "http://a/8", "#extinf:-1,Eight\r\n#extvlcopt:x=y\r\nhttp://a/8\r\n"}},
       {{"header", 1}}},
      {"entries without #EXTINF or without a title are named by their address",
       "http://a/9\n#EXTINF:-1 tvg-id=\"x\"\nhttp://a/10\n#EXTINF:-1,\nhttp://a/11\n",
       {{"http://a/9", "http://a/9", "http://a/9\r\n"},
        {"http://a/10", "http://a/10", "#EXTINF:-1 tvg-id=\"x\"\r\nhttp://a/10\r\n"},
        {"http://a/11", "http://a/11", "#EXTINF:-1,\r\nhttp://a/11\r\n"}},
       {}},
      {"blank lines, comments and text that is no address are counted",
       "#EXTM3U\n\n# made by hand\n#PLAYLIST:Mine\n#EXTINF:-1,Twelve\nC:\\video\\x.mp4\n"
       "just text\nhttp://a/12\n   \n",
       {{"Twelve", "http://a/12", "#EXTINF:-1,Twelve\r\nhttp://a/12\r\n"}},
       {{"header", 1}, {"blank", 2}, {"comment", 2}, {"not_an_address", 2}}},
      {"an #EXTINF without address, before another and at the end",
       "#EXTINF:-1,Lost\n#EXTVLCOPT:a=b\n#EXTINF:-1,Kept\nhttp://a/13\n#EXTINF:-1,Last\n"
       "#EXTGRP:g\n",
       {{"Kept", "http://a/13", "#EXTINF:-1,Kept\r\nhttp://a/13\r\n"}},
       {{"entry_without_address", 4}}},
      {"what is no address", "http:/a/15\n://a\nhttp://\n1http://a\n", {}, {{"not_an_address", 4}}},
      {"only streaming schemes, in any case; the lines of a dropped entry go with it",
       "#EXTINF:-1,Disk\n#EXTVLCOPT:x=y\nfile:///etc/passwd\n#EXTINF:-1,Share\nsmb://h/s\n"
       "RTSP://a/16\nsrt://a/17\njavascript://x\nhttps://a/18\n",
       {{"RTSP://a/16", "RTSP://a/16", "RTSP://a/16\r\n"},
        {"srt://a/17", "srt://a/17", "srt://a/17\r\n"},
        {"https://a/18", "https://a/18", "https://a/18\r\n"}},
       {{"scheme", 6}}},
      {"control characters are removed from every line, a line of them is blank",
       std::string("#EXTINF:-1 tvg-id=\"a\x1b[31m\"\t,Ti") + '\0' +
           "tle\x0b\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xc2\x9b!\n#EXTVLCOPT:a=\x07"
           "b\n\x0b\x1b\n"
           "http://a/\x01\x7f"
           "19\n",
       {{"Title!", "http://a/19",
         "#EXTINF:-1 tvg-id=\"a[31m\" ,Title!\r\n#EXTVLCOPT:a=b\r\nhttp://a/19\r\n"}},
       {{"blank", 1}}},
      {"lines over 64 KiB are dropped with the entry lines before them",
       "#EXTINF:-1,Long\nhttp://a/" + std::string(kMaxLineBytes, 'x') + "\n#EXTINF:-1," +
           std::string(400000, 'T') + "\n#EXTINF:-1,Fine\nhttp://a/20\n#" +
           std::string(kMaxLineBytes, '#') + "\n",
       {{"Fine", "http://a/20", "#EXTINF:-1,Fine\r\nhttp://a/20\r\n"}},
       {{"line_too_long", 4}}},
      {"titles are cut to 255 UTF-16 units, a character of two units whole",
       "#EXTINF:-1 a=\"b\"," + std::string(254, 'x') + "\U0001F4FAy\nhttp://a/21\n",
       {{std::string(254, 'x'), "http://a/21",
         "#EXTINF:-1 a=\"b\"," + std::string(254, 'x') + "\r\nhttp://a/21\r\n"}},
       {}},
      {"Windows-1251 when the text is not UTF-8",
       "#EXTINF:-1,\xCF\xE5\xF0\xE2\xFB\xE9 \xEA\xE0\xED\xE0\xEB \xA8 \xB9"
       "1\nhttp://a/14\n",
       {{"Первый канал Ё №1", "http://a/14", "#EXTINF:-1,Первый канал Ё №1\r\nhttp://a/14\r\n"}},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto playlist = ParsePlaylist(c.source);
    ASSERT_EQ(playlist.streams.size(), c.streams.size());
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
      EXPECT_EQ(playlist.streams[i].Name(), c.streams[i].name);
      EXPECT_EQ(playlist.streams[i].Address(), c.streams[i].address);
      EXPECT_EQ(playlist.streams[i].Text(), c.streams[i].text);
    }
    EXPECT_EQ(playlist.dropped, c.dropped);
    EXPECT_EQ(playlist.windows1251, c.windows1251);
    // Every line is either a stream's or counted as dropped.
    std::size_t dropped = 0;
    for (const auto& [reason, lines] : playlist.dropped) dropped += lines;
    EXPECT_EQ(playlist.lines, StreamLines(playlist) + dropped);
  }
}

TEST(PlaylistTest, KeepsTheGuideAddressesOfHeaderLines) {
  const auto playlist = ParsePlaylist(
      "#EXTM3U x-tvg-url=\"http://g/1.xml, https://g/2.xml\" url-tvg='http://g/3.xml' "
      "tvg-shift=1\n#EXTINF:-1,A\nhttp://a/1\n"
      "#EXTM3U URL-TVG=http://g/4.xml my-x-tvg-url=\"http://g/no\" "
      "x-tvg-url=\"file:///x,ftp://f,\"\n"
      "#EXTM3U x-tvg-url\n#EXTM3U x-tvg-url=\"http://g/5.xml\n");
  EXPECT_EQ(playlist.guides,
            (std::vector<std::string>{"http://g/1.xml", "https://g/2.xml", "http://g/3.xml",
                                      "http://g/4.xml", "http://g/5.xml"}));
  EXPECT_EQ(playlist.streams.size(), 1u);
  EXPECT_EQ(playlist.dropped.at("header"), 4u);
}

TEST(PlaylistTest, StopsReadingPastTheMostStreams) {
  const std::string source = "http://a/1\nhttp://a/2\nhttp://a/3\n";
  const struct {
    std::size_t most, streams;
    bool tooMany;
  } cases[] = {{2, 2, true}, {3, 3, false}, {0, 0, true}};
  for (const auto& c : cases) {
    const auto playlist = ParsePlaylist(source, c.most);
    EXPECT_EQ(playlist.streams.size(), c.streams) << c.most;
    EXPECT_EQ(playlist.tooManyStreams, c.tooMany) << c.most;
  }
}

TEST(PlaylistTest, BinaryOrHtmlGivesNoStream) {
  for (const auto& source : {std::string("<!DOCTYPE html>\n<html><body>Not found</body></html>\n"),
                             std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), std::string()}) {
    EXPECT_TRUE(ParsePlaylist(source).streams.empty());
  }
}

TEST(PlaylistTest, ReadsAnAttributeOrAnOptionLineOfAnEntry) {
  const struct {
    const char* line;
    const char* name;
    const char* value;  // nullptr: none
  } attributes[] = {
      {R"(#EXTINF:-1 tvg-id="RBKTV.ru" group-title="News, World",РБК)", "group-title",
       "News, World"},
      {R"(#EXTINF:-1 TVG-ID='a "b"',Title)", "tvg-id", "a \"b\""},
      {"#EXTINF:-1 tvg-id=plain group-title=x,Title", "tvg-id", "plain"},
      {"#EXTINF: -1 tvg-id=,Title", "tvg-id", ""},
      {R"(#EXTINF:-1 xtvg-id="no" tvg-id="yes",T)", "tvg-id", "yes"},
      {R"(#EXTINF:-1,Title tvg-id="in the title")", "tvg-id", nullptr},
      {R"(#EXTINF:-1 tvg-id="unclosed,Title)", "tvg-id", nullptr},
      {R"(#EXTINF:-1 tvg-name="A",B)", "tvg-id", nullptr},
  };
  for (const auto& c : attributes) {
    const auto value = ExtinfAttribute(c.line, c.name);
    EXPECT_EQ(value.has_value(), c.value != nullptr) << c.line;
    if (value && c.value) {
      EXPECT_EQ(*value, c.value) << c.line;
    }
  }
  const std::string entry =
      "#EXTINF:-1,T\r\n#EXTVLCOPT:x=1\r\n#extgrp:Кино\r\n#EXTGRP:Other\r\nhttp://h/\r\n";
  EXPECT_EQ(EntryLineValue(entry, "#EXTGRP:"), "Кино");
  EXPECT_EQ(EntryLineValue(entry, "#KODIPROP:"), std::nullopt);
}

}  // namespace
}  // namespace morvesk::aggregator
