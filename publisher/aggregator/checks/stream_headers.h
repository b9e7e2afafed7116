// The request headers a stream's entry asks players to send, in every form
// sources write them, and the address a player requests. Pure functions; an
// entry that gives no header gives an empty list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvesk::aggregator {

struct StreamHeader {
  std::string name, value;
};
// One per name (letter case aside), in the order the names first came.
using StreamHeaders = std::vector<StreamHeader>;

// The address line up to its first "|": what follows is the media-centre
// form's headers, never part of the address. Blanks before the "|" are
// dropped.
std::string_view RequestedAddress(std::string_view address);

// From the entry's lines (Stream::Text()), in these forms, a later one taking
// a header over from an earlier one, and within a form a later line from an
// earlier one:
// - the #EXTINF attributes user-agent, http-user-agent, referrer, referer,
//   http-referrer and http-referer;
// - #EXTVLCOPT:http-user-agent=, http-referrer= and http-referer=, the
//   value possibly in double quotes;
// - #KODIPROP:inputstream.adaptive.stream_headers=Name=Value&Name=Value;
// - the address's own ADDRESS|Name=Value&Name=Value.
// Attribute, option and header names are matched in any letter case; values
// of the last two forms are percent-decoded ("+" stays "+"). User-Agent and
// Referer (Referrer too) are sent under those names, the rest as written.
// Left out are headers that decide where a request goes or how it is framed
// (Host, Content-Length, Transfer-Encoding, Connection, ...), names that are
// not HTTP tokens, empty values, and values holding a control character, so
// that no source can add a line to a request.
StreamHeaders HeadersOf(std::string_view entry);

}  // namespace morvesk::aggregator
