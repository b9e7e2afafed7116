// What the report shows of a source and what heads every playlist.
#include <gtest/gtest.h>

#include "publisher/aggregator/fetch.h"
#include "publisher/aggregator/outputs.h"

namespace morvesk::aggregator {
namespace {

TEST(ShownSourceTest, HidesUserInformationQueryValuesAndFragmentsOfEveryScheme) {
  const struct {
    const char* source;
    const char* shown;
  } cases[] = {
      {"https://h/tv.m3u?username=bob&password=x1", "https://h/tv.m3u?username=***&password=***"},
      {"http://u:p@h:8080/a?b=1", "http://***@h:8080/a?b=***"},
      {"ftp://user:pass@h/x.m3u", "ftp://***@h/x.m3u"},
      {"SMB://user@h/share", "SMB://***@h/share"},
      {"https://h/get.php?token&type=m3u#key=1", "https://h/get.php?***&type=***#***"},
      {"https://h/a?&x=", "https://h/a?&x=***"},
      {"https://h/p@th/x.m3u", "https://h/p@th/x.m3u"},
      {"https://h/plain.m3u", "https://h/plain.m3u"},
      {"local/file?.m3u", "local/file?.m3u"},
      {"rtmp://u;o:p@Host/app?x=1&y#", "rtmp://***@Host/app?x=***&***"},
      // What libcurl cannot read (a blank in the host) is shown as little as can be.
      {"http://u:p@exa mple.com/?t=1", "http://***"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownSource(c.source), c.shown) << c.source;
}

TEST(PlaylistHeaderTest, CarriesEachGuideOnceWithinItsLimit) {
  const std::string big(600, 'g');
  const struct {
    std::vector<std::string> guides;
    std::string header;
  } cases[] = {
      {{}, "#EXTM3U\r\n"},
      {{"http://a/1.xml", "http://b/2.xml", "http://a/1.xml"},
       "#EXTM3U x-tvg-url=\"http://a/1.xml,http://b/2.xml\"\r\n"},
      // A quote would end the attribute: such an address is left out.
      {{"http://a/\"x", "http://a/2"}, "#EXTM3U x-tvg-url=\"http://a/2\"\r\n"},
      // Every per-stream playlist repeats the header: at most 1 KiB of it.
      {{"http://" + big, "http://h" + big, "http://c/3"},
       "#EXTM3U x-tvg-url=\"http://" + big + ",http://c/3\"\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaylistHeader(c.guides), c.header);
}

}  // namespace
}  // namespace morvesk::aggregator
