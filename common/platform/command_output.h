// The captured output of a Windows console command (wmic) as UTF-8 text.
// Portable, so that both encodings the command uses are tested everywhere.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace morvesk::platform {

// Converts 8-bit text in the system's ANSI code page to UTF-8.
using CodePageDecoder = std::function<std::string(std::string_view bytes)>;

// UTF-16LE when the output starts with its byte-order mark (or, lacking one,
// looks like UTF-16LE ASCII), otherwise 8-bit text given to fromCodePage.
// Line ends become LF: every CR LF pair and every lone CR gives one LF, so
// the CR CR LF that wmic writes into a pipe gives two.
std::string DecodeCommandOutput(std::string_view raw, const CodePageDecoder& fromCodePage);

}  // namespace morvesk::platform
