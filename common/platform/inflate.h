// Streaming decoder for a body sent with Content-Encoding gzip or deflate,
// for HTTP clients that do not decode it themselves (WinHTTP under Wine).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace morvesk::platform {

class Inflater {
 public:
  enum class Format {
    kGzip,     // RFC 1952, possibly several members in a row
    kDeflate,  // zlib-wrapped (RFC 1950) as HTTP says, or raw deflate as some servers send
  };
  using Sink = std::function<bool(std::string_view decoded)>;

  explicit Inflater(Format format);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Decodes the next piece of the encoded body and hands what it yields to
  // sink. False when the data is corrupt or sink returned false.
  bool Feed(std::string_view encoded, const Sink& sink);

  // True when the encoded body ended where its stream ends (or was empty);
  // false for a body cut short.
  bool Complete() const;

 private:
  bool Start(std::string_view head);
  bool Inflate(std::string_view encoded, const Sink& sink);

  Format format_;
  std::unique_ptr<z_stream_s> stream_;
  bool started_ = false;
  bool ended_ = false;
  bool sawInput_ = false;
  std::string head_;  // deflate: the first bytes, until the wrapper is known
};

}  // namespace morvesk::platform
