// Which file names Windows stores exactly as given: the test the program
// applies before it writes a listed file, and its parts, for the aggregator,
// which makes names plain instead of refusing them.
//
// No failures: each function answers for any text; nothing is thrown.
#pragma once

#include <cstddef>
#include <string_view>

namespace morvesk::filetools {

// True when fileName (UTF-8) is a name Windows stores exactly as given, as a
// plain file of the folder it is written into: no control character, none of
// < > : " / \ | ? *, no "." or " " at the end, no device name (CON, PRN, AUX,
// NUL, COM0-9, LPT0-9, COM and LPT with a superscript 1-3; any extension,
// blanks before the dot included), at most 255 UTF-16 units.
bool IsPlainFileName(std::string_view fileName);

// The parts of that test.
inline constexpr std::size_t kMaxNameUtf16Units = 255;
// A control character or one of < > : " / \ | ? *.
bool IsForbiddenNameCharacter(char32_t c);
bool IsReservedDeviceName(std::u32string_view name);

}  // namespace morvesk::filetools
