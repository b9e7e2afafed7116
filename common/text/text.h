// Texts cross every module boundary as UTF-8 std::string. Where characters
// must be counted or indexed (the cipher, tag search, trimming) they are
// taken as Unicode code points in a std::u32string. The program converts
// between UTF-8, UTF-16 and code points only here (utfcpp); what arrives in
// another form is converted where it arrives: a command's output in the
// Windows code page (common/platform/device_win.cpp) and, on the publisher's side,
// Windows-1251 playlists and the UTF-16 strings in which ICU sorts and
// upper-cases names (publisher/aggregator/).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvesk::text {

bool IsValidUtf8(std::string_view bytes);

// Code points of a UTF-8 text; an invalid sequence becomes U+FFFD.
std::u32string ToCodePoints(std::string_view utf8);
// How many UTF-16 units the code points take (Windows measures names so).
std::size_t Utf16Units(std::u32string_view codePoints);

std::string ToUtf8(std::u32string_view codePoints);
std::string ToUtf8(char32_t codePoint);

// UTF-16 for the Windows wide APIs; an invalid sequence becomes U+FFFD.
std::wstring ToWide(std::string_view utf8);
std::string FromWide(std::wstring_view wide);

// Little-endian UTF-16 bytes (a console command's output) to UTF-8; a
// surrogate without its partner and an odd last byte become U+FFFD.
std::string FromUtf16Le(std::string_view bytes);

// Filesystem paths from and to UTF-8, whatever the platform's native form.
std::filesystem::path ToFsPath(std::string_view utf8);
std::string FromFsPath(const std::filesystem::path& path);

}  // namespace morvesk::text
