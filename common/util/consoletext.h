// Texts that came from the network, made safe to show on a console: no
// control character of theirs reaches the terminal, where an escape sequence
// could retitle the window, move the cursor or rewrite what is shown.
#pragma once

#include <string>
#include <string_view>

namespace morvesk::consoletext {

// U+0000-U+001F and U+007F-U+009F.
bool IsControlCharacter(char32_t c);

// A name (a listed file name, a destination): every control character
// (U+0000-U+001F, U+007F-U+009F) shown as "?". Bytes that are not UTF-8
// show as U+FFFD.
std::string ShownName(std::string_view name);

// A service's error text: line feeds and tabs stay, every other control
// character is shown as "?".
std::string ShownServiceText(std::string_view text);

}  // namespace morvesk::consoletext
