// Console dialogue. Every text is UTF-8; each implementation makes it show
// correctly on its console and passes it unchanged to a pipe or file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvesk::platform {

// Writes text with no line break after it and flushes, so the prompt is
// visible before input is read.
void WritePrompt(std::string_view text);

// Writes text followed by one line break.
void WriteLine(std::string_view text);

// Reads one line without its line break (LF or CR LF). nullopt at end of
// input (closed pipe, Ctrl+D, Ctrl+Z).
std::optional<std::string> ReadLine();

// True when standard output is an interactive console, not a pipe or file.
bool OutputIsConsole();

// Columns of the console that standard output shows; nullopt for a pipe or
// file, or when the console does not tell.
std::optional<std::size_t> ConsoleWidth();

// Shows a one-line status in place of the previous one (consoles only; a
// no-op for pipes and files), cut to one column less than the console's
// width: a wrapped status would leave a line behind at every redraw. ClearStatus erases it so the
// next line starts at the left margin on an empty line.
void ShowStatus(std::string_view text);
void ClearStatus();

}  // namespace morvesk::platform
