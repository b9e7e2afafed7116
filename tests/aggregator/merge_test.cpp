#include "publisher/aggregator/merge.h"

#include <gtest/gtest.h>

namespace morvesk::aggregator {
namespace {

std::vector<Stream> Streams(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string source;
  for (const auto& [name, address] : entries)
    source += "#EXTINF:-1," + name + "\n" + address + "\n";
  return ParsePlaylist(source).streams;
}

std::vector<std::string> Names(StreamSet* set) {
  std::vector<std::string> names;
  for (const auto& stream : set->Take()) names.emplace_back(stream.Name());
  return names;
}

TEST(MergeTest, AddressesDifferOnlyOutsideSchemeAndHostCase) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"HTTP://Example.COM/Live", "http://example.com/Live", true},
      {"http://User:PW@Host.TV:8080/x", "http://User:PW@host.tv:8080/x", true},
      {"http://example.com/Live", "http://example.com/live", false},
      {"http://example.com/a?Q=1", "http://example.com/a?q=1", false},
      {"http://user@h/x", "http://USER@h/x", false},
      {"http://h/x", "https://h/x", false},
      {"http://Example.com", "http://example.com", true},
      {"http://Example.com", "http://example.com/", false},
      {"HTTP://h/Live", "http://h/Live", true},
      {"http://U;Opt:PW@Host/x", "http://U;Opt:PW@host/x", true},
      {"http://h/p@Th:1/x", "http://H/p@Th:1/x", true},
      {"http://h/p@th/x", "http://h/p@Th/x", false},
      {"RTP://@239.0.0.1:1234", "rtp://@239.0.0.1:1234", true},
      {"http://[::1]:8080/X", "HTTP://[::1]:8080/X", true},
      // libcurl refuses a blank in a host, and writes this one otherwise
      // (127.0.0.1): such addresses are the same only as exact copies.
      {"http://Exa mple.com/x", "http://exa mple.com/x", false},
      {"http://Exa mple.com/x", "http://Exa mple.com/x", true},
      {"http://0X7F.1/x", "http://0x7f.1/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameAddress(c.a, c.b), c.same) << c.a << " " << c.b;
    if (c.same) {
      EXPECT_EQ(AddressHash(c.a), AddressHash(c.b)) << c.a;
    }
  }
}

TEST(MergeTest, FirstStreamOfAnAddressWinsInTheOrderOfTheSources) {
  StreamSet set;
  EXPECT_EQ(set.Add(Streams({{"First", "http://Host/a"}, {"Other", "http://host/b"}})), 0u);
  EXPECT_EQ(
      set.Add(Streams(
          {{"Second", "http://HOST/a"}, {"Again", "http://host/b"}, {"New", "http://host/B"}})),
      2u);
  const auto streams = set.Take();
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].Name(), "First");
  EXPECT_EQ(streams[0].Address(), "http://Host/a");
  EXPECT_EQ(streams[1].Name(), "Other");
  EXPECT_EQ(streams[2].Name(), "New");
  EXPECT_EQ(set.Size(), 0u);
}

TEST(MergeTest, AStreamListThatWouldPassTheMostIsLeftOutWhole) {
  StreamSet set;
  ASSERT_EQ(set.AddWithin(Streams({{"A", "http://h/a"}, {"B", "http://h/b"}}), 3), 0u);
  // Duplicates cost no room; new streams past the most undo the whole list.
  EXPECT_EQ(set.AddWithin(Streams({{"A2", "http://H/a"}, {"C", "http://h/c"}}), 3), 1u);
  EXPECT_EQ(set.AddWithin(Streams({{"D", "http://h/d"}, {"B2", "http://h/b"}}), 3), std::nullopt);
  EXPECT_EQ(set.Size(), 3u);
  // What was undone can come again, and what stayed is still known.
  EXPECT_EQ(set.Add(Streams({{"D", "http://h/d"}, {"C2", "http://h/c"}})), 1u);
  EXPECT_EQ(Names(&set), (std::vector<std::string>{"A", "B", "C", "D"}));
}

}  // namespace
}  // namespace morvesk::aggregator
