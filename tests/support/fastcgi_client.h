// A FastCGI client as nginx is one, for the service's FastCGI front end:
// one request per connection.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvesk::test {

using FastCgiParams = std::vector<std::pair<std::string, std::string>>;

// Sends params, then body, to the responder on socket, and the body's end
// unless endBody is false (a client still sending). The reply (what the
// responder wrote on its standard output: headers, blank line, body) once it
// ended the request; nullopt when the connection failed or closed first, or
// no end came within 30 seconds.
std::optional<std::string> FastCgiRequest(const std::filesystem::path& socket,
                                          const FastCgiParams& params, std::string_view body,
                                          bool endBody = true);

}  // namespace morvesk::test
