// Decoding of gzip and deflate bodies as they arrive, in pieces of any size.
#include "common/platform/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace morvesk::platform {
namespace {

// windowBits as for deflateInit2: 15 zlib, 31 gzip, -15 raw.
std::string Compress(const std::string& data, int windowBits) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Text that compresses well plus noise that does not, larger than one
// output buffer of the decoder.
std::string Sample() {
  std::string data;
  std::mt19937 random(7);
  for (int i = 0; i < 6000; ++i) {
    data += "#EXTINF:-1,Канал " + std::to_string(i) + "\n";
    data.push_back(static_cast<char>(random()));
  }
  return data;
}

struct Decoded {
  bool fed = true;
  bool complete = false;
  std::string text;
};

Decoded Decode(Inflater::Format format, const std::string& encoded, std::size_t pieceSize) {
  Inflater inflater(format);
  Decoded decoded;
  const Inflater::Sink sink = [&decoded](std::string_view piece) {
    decoded.text.append(piece);
    return true;
  };
  for (std::size_t at = 0; at < encoded.size() && decoded.fed; at += pieceSize) {
    decoded.fed = inflater.Feed(std::string_view(encoded).substr(at, pieceSize), sink);
  }
  decoded.complete = inflater.Complete();
  return decoded;
}

struct Case {
  const char* name;
  Inflater::Format format;
  int windowBits;
};

class InflaterTest : public ::testing::TestWithParam<std::tuple<Case, std::size_t>> {};

TEST_P(InflaterTest, DecodesWholeBodyInAnyPieces) {
  const auto& [format, pieceSize] = GetParam();
  const std::string data = Sample();
  const Decoded decoded = Decode(format.format, Compress(data, format.windowBits), pieceSize);
  EXPECT_TRUE(decoded.fed);
  EXPECT_TRUE(decoded.complete);
  EXPECT_TRUE(decoded.text == data) << decoded.text.size() << " bytes instead of " << data.size();
}

TEST_P(InflaterTest, BodyCutShortIsIncomplete) {
  const auto& [format, pieceSize] = GetParam();
  const std::string encoded = Compress(Sample(), format.windowBits);
  const Decoded decoded = Decode(format.format, encoded.substr(0, encoded.size() - 9), pieceSize);
  EXPECT_TRUE(decoded.fed);
  EXPECT_FALSE(decoded.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, InflaterTest,
    ::testing::Combine(::testing::Values(Case{"gzip", Inflater::Format::kGzip, 31},
                                         Case{"zlib", Inflater::Format::kDeflate, 15},
                                         Case{"raw", Inflater::Format::kDeflate, -15},
                                         Case{"gzip_as_deflate", Inflater::Format::kDeflate, 31}),
                       ::testing::Values(std::size_t{1}, std::size_t{1000}, std::size_t{1} << 30)),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) + "_" +
             std::to_string(std::min<std::size_t>(std::get<1>(param.param), 99999));
    });

TEST(Inflater, ReadsGzipMembersOneAfterAnother) {
  const std::string encoded = Compress("first ", 31) + Compress("second", 31);
  const Decoded decoded = Decode(Inflater::Format::kGzip, encoded, 5);
  EXPECT_TRUE(decoded.fed);
  EXPECT_TRUE(decoded.complete);
  EXPECT_EQ(decoded.text, "first second");
}

TEST(Inflater, RefusesCorruptData) {
  std::string encoded = Compress(Sample(), 31);
  encoded[encoded.size() / 2] = static_cast<char>(encoded[encoded.size() / 2] ^ 0x55);
  encoded[encoded.size() / 2 + 1] = static_cast<char>(encoded[encoded.size() / 2 + 1] ^ 0x55);
  EXPECT_FALSE(Decode(Inflater::Format::kGzip, encoded, 4096).fed);
  EXPECT_FALSE(Decode(Inflater::Format::kGzip, "plain text, not gzip", 4096).fed);
}

TEST(Inflater, StopsWhenTheSinkRefuses) {
  Inflater inflater(Inflater::Format::kGzip);
  int calls = 0;
  EXPECT_FALSE(inflater.Feed(Compress(Sample(), 31),
                             [&calls](std::string_view) { return ++calls > 1 ? false : true; }));
  EXPECT_EQ(calls, 2);
}

TEST(Inflater, EmptyBodyIsComplete) {
  Inflater inflater(Inflater::Format::kDeflate);
  EXPECT_TRUE(inflater.Feed("", [](std::string_view) { return true; }));
  EXPECT_TRUE(inflater.Complete());
}

}  // namespace
}  // namespace morvesk::platform
