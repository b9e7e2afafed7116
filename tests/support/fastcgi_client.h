// A FastCGI client as nginx is one, for the service's FastCGI front end:
// one request per connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvesk::test {

using FastCgiParams = std::vector<std::pair<std::string, std::string>>;

// Record types of FastCGI 1.0 that a client sends.
enum FastCgiType : std::uint8_t {
  kFastCgiBeginRequest = 1,
  kFastCgiAbortRequest = 2,
  kFastCgiParams = 4,
  kFastCgiStdin = 5,
};

// One record of request id (1 unless given) of FastCGI version 1, or of version.
std::string FastCgiRecord(std::uint8_t type, std::string_view content, std::uint16_t id = 1,
                          std::uint8_t version = 1);
// A BEGIN_REQUEST's content for role (1: responder), the connection not kept.
std::string FastCgiBegin(std::uint16_t role = 1);
// The name-value pairs of params as the PARAMS stream carries them.
std::string FastCgiPairs(const FastCgiParams& params);
// All the records FastCgiRequest sends for a request.
std::string FastCgiRecords(const FastCgiParams& params, std::string_view body, bool endBody = true);
// A connection to the responder on socket; -1 when there is none.
int FastCgiConnect(const std::filesystem::path& socket);

// Sends params, then body, to the responder on socket, and the body's end
// unless endBody is false (a client still sending). The reply (what the
// responder wrote on its standard output: headers, blank line, body) once it
// ended the request; nullopt when the connection failed or closed first, or
// no end came within 30 seconds.
std::optional<std::string> FastCgiRequest(const std::filesystem::path& socket,
                                          const FastCgiParams& params, std::string_view body,
                                          bool endBody = true);

}  // namespace morvesk::test
