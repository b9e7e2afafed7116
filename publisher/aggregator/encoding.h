// Source text to UTF-8: playlists in the wild are UTF-8 or, mostly from older
// Russian-language sites, Windows-1251.
#pragma once

#include <string>
#include <string_view>

namespace morvesk::aggregator {

// The bytes themselves when they are valid UTF-8; otherwise their
// Windows-1251 reading in UTF-8 and *converted set. A leading UTF-8
// byte-order mark is removed either way.
std::string SourceTextToUtf8(std::string_view bytes, bool* converted);

}  // namespace morvesk::aggregator
