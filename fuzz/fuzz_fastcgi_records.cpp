// The FastCGI request reader on any bytes, whole and in pieces. It ends the
// same way however the bytes are cut, holds no more than its caps allow, and
// says why whenever it refuses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "publisher/service/fastcgi_records.h"

namespace {

using morvesk::fuzz::Require;
namespace fastcgi = morvesk::service::fastcgi;

// Small caps, so that inputs of a few kilobytes reach them.
constexpr fastcgi::RequestCaps kCaps{512, 8, 1024};

struct Outcome {
  fastcgi::Progress progress;
  std::string why;
  fastcgi::Request request;
};

Outcome Read(std::string_view bytes, std::size_t piece) {
  fastcgi::RequestReader reader(kCaps);
  Outcome outcome{fastcgi::Progress::kMore, "", {}};
  for (std::size_t at = 0; at < bytes.size() && outcome.progress == fastcgi::Progress::kMore;
       at += piece) {
    outcome.progress = reader.Take(bytes.substr(at, piece), &outcome.why);
  }
  outcome.request = reader.Got();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Read(bytes, bytes.size() + 1);
  const Outcome cut = Read(bytes, piece);
  Require(whole.progress == cut.progress, "the same end however the bytes are cut");
  Require(whole.why == cut.why, "the same reason however the bytes are cut");
  Require((whole.progress == fastcgi::Progress::kRefused) == !whole.why.empty(),
          "a refusal, and only a refusal, says why");
  Require(whole.request.params == cut.request.params, "the same parameters");
  Require(whole.request.body == cut.request.body, "the same body");
  Require(whole.request.params.size() <= kCaps.params, "no more parameters than the cap");
  Require(whole.request.body.size() <= kCaps.bodyBytes, "no more body than the cap");
  std::size_t paramsBytes = 0;
  for (const auto& [name, value] : whole.request.params) paramsBytes += name.size() + value.size();
  Require(paramsBytes <= kCaps.paramsBytes, "no more parameter bytes than the cap");
  return 0;
}
