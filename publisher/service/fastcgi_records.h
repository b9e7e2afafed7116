// FastCGI's records as nginx speaks them to a responder (FastCGI 1.0): one
// request per connection, no multiplexing and no management records. In: a
// BEGIN_REQUEST, the PARAMS stream, the STDIN stream (the body). Out: the
// reply in STDOUT records and an END_REQUEST. Bytes in, bytes out: no I/O
// here, so the front (fastcgi.h) keeps every wait under its own deadline.
//
// The reader holds no more than its caps allow: a parameter is refused as
// soon as its announced length would take the parameters over theirs, so a
// length in a header never becomes an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvesk::service::fastcgi {

// nginx sends three parameters (the template's fastcgi_param lines).
struct RequestCaps {
  std::size_t paramsBytes = 16 * 1024;  // every name-value pair with its lengths
  std::size_t params = 64;
  std::size_t bodyBytes = 256 * 1024;
};

struct Request {
  std::uint16_t id = 0;
  std::vector<std::pair<std::string, std::string>> params;
  std::string body;

  // The value of the parameter name; empty when it is missing.
  std::string_view Param(std::string_view name) const;
};

enum class Progress {
  kMore,          // the request is not whole yet
  kWhole,         // parameters and body ended
  kBodyTooLarge,  // the parameters ended; the body is, or was announced as, over its cap
  kRefused,       // not a request this reader takes; the reason says which rule
};

class RequestReader {
 public:
  explicit RequestReader(const RequestCaps& caps) : caps_(caps) {}

  // Takes the next bytes of the connection. Once it has said anything but
  // kMore it takes no more; *why is set with kRefused.
  Progress Take(std::string_view bytes, std::string* why);
  // Whether any byte came: a peer that only looked whether something
  // listens sends none.
  bool Started() const { return started_; }
  // Filled in once the parameters ended.
  const Request& Got() const { return request_; }

 private:
  enum class Stage { kBegin, kParams, kBody, kDone };
  Progress TakeRecord(std::uint8_t type, std::uint16_t id, std::string_view content,
                      std::string* why);
  Progress TakeBegin(std::uint8_t type, std::uint16_t id, std::string_view content,
                     std::string* why);
  Progress TakeParams(std::string_view content, std::string* why);
  Progress TakeBody(std::string_view content);
  Progress EndParams(std::string* why);
  bool ScanPairs(std::string* why);
  Progress Done(Progress progress);

  const RequestCaps caps_;
  Stage stage_ = Stage::kBegin;
  bool started_ = false;
  std::string pending_;  // the start of a record not yet whole
  std::string pairs_;    // the PARAMS stream so far
  std::size_t scanned_ = 0;
  Request request_;
};

// The reply to request id, to be written at once: out (the response's
// headers, a blank line and its body) in STDOUT records, the stream's end and
// the request's end.
std::string ReplyRecords(std::uint16_t id, std::string_view out);

}  // namespace morvesk::service::fastcgi
