// The request headers a stream's entry asks players to send: its own
// User-Agent and Referer. Pure functions; a header the entry does not give
// is empty.
#pragma once

#include <string>
#include <string_view>

namespace morvesk::aggregator {

struct StreamHeaders {
  std::string userAgent;
  std::string referer;
};

// From the entry's lines (Stream::Text()): #EXTVLCOPT:http-user-agent= and
// #EXTVLCOPT:http-referrer= (or http-referer=), and the user-agent and
// referrer (or referer) attributes of #EXTINF. An option line wins over an
// attribute.
StreamHeaders HeadersOf(std::string_view entry);

}  // namespace morvesk::aggregator
