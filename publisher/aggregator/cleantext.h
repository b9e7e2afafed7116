// What may go into a published playlist: text without the characters that
// let a reader see lines or entries that are not there, and addresses of
// schemes that players stream from. Total functions, no failure case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvesk::aggregator {

// Removes from valid UTF-8, in place, the C0 controls but CR and LF (a tab
// becomes a blank, so attributes it separated stay apart), DEL, the C1
// controls (U+0085 among them), U+2028 and U+2029.
void RemoveControls(std::string* utf8);

// http, https, rtmp, rtmps, rtsp, rtp, udp, mms, mmsh and srt, in any case.
bool HasStreamScheme(std::string_view address);

// The longest prefix of valid UTF-8 that takes at most maxUnits UTF-16 units.
std::string_view CutUtf8ToUtf16Units(std::string_view utf8, std::size_t maxUnits);

}  // namespace morvesk::aggregator
