#include "common/platform/inflate.h"

#include <zlib.h>

#include <array>

namespace morvesk::platform {
namespace {

constexpr int kGzipWindow = 16 + MAX_WBITS;
constexpr int kAnyWrapperWindow = 32 + MAX_WBITS;  // zlib or gzip, told by the header
constexpr int kRawWindow = -MAX_WBITS;

// "deflate" should be zlib-wrapped, yet some servers send the bare stream;
// a zlib header is a multiple of 31 with method 8, a gzip one starts 1F 8B.
bool HasWrapper(std::string_view head) {
  const unsigned first = static_cast<unsigned char>(head[0]);
  const unsigned second = static_cast<unsigned char>(head[1]);
  const bool zlib = (first & 0x0F) == Z_DEFLATED && ((first << 8) | second) % 31 == 0;
  const bool gzip = first == 0x1F && second == 0x8B;
  return zlib || gzip;
}

}  // namespace

Inflater::Inflater(Format format) : format_(format), stream_(std::make_unique<z_stream_s>()) {}

Inflater::~Inflater() {
  if (started_) inflateEnd(stream_.get());
}

bool Inflater::Start(std::string_view head) {
  const int window = format_ == Format::kGzip ? kGzipWindow
                     : HasWrapper(head)       ? kAnyWrapperWindow
                                              : kRawWindow;
  *stream_ = z_stream_s{};
  started_ = inflateInit2(stream_.get(), window) == Z_OK;
  return started_;
}

bool Inflater::Feed(std::string_view encoded, const Sink& sink) {
  if (encoded.empty()) return true;
  sawInput_ = true;
  if (started_) return Inflate(encoded, sink);
  if (format_ == Format::kGzip) return Start(encoded) && Inflate(encoded, sink);
  // Two bytes tell the deflate wrapper; a piece may be shorter than that.
  head_.append(encoded);
  if (head_.size() < 2) return true;
  const std::string head = std::move(head_);
  head_.clear();
  return Start(head) && Inflate(head, sink);
}

bool Inflater::Inflate(std::string_view encoded, const Sink& sink) {
  // Bytes after the end of the stream carry nothing.
  if (ended_) return true;
  z_stream_s& stream = *stream_;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
  stream.avail_in = static_cast<uInt>(encoded.size());
  std::array<char, 65536> out;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
    const std::size_t produced = out.size() - stream.avail_out;
    if (produced > 0 && !sink(std::string_view(out.data(), produced))) return false;
    if (result == Z_STREAM_END) {
      // gzip allows several members one after another.
      if (format_ == Format::kGzip && stream.avail_in > 0) {
        if (inflateReset(&stream) != Z_OK) return false;
        continue;
      }
      ended_ = true;
      return true;
    }
    if (stream.avail_in == 0 && stream.avail_out > 0) return true;
    if (result == Z_BUF_ERROR && produced == 0) return stream.avail_in == 0;
  }
}

bool Inflater::Complete() const { return !sawInput_ || ended_; }

}  // namespace morvesk::platform
