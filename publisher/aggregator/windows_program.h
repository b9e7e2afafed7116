// What the aggregator publishes as rar.exe must start on every user's
// Windows as item 2 starts it: a console program for x64. A Linux binary or
// a script under that name would break item 2 for every user, and only the
// file's own headers tell: its PE image header names the machine and the
// subsystem.
//
// Failures: false, with the reason in *error (plain text for the run report).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvesk::aggregator {

// Passes for a PE image ("MZ", then "PE\0\0" where the DOS header points)
// for AMD64 (machine 0x8664, PE32+) that is an executable, not a DLL, of the
// console subsystem. Fails with what the bytes are instead ("a script",
// "a DLL", "a program for ARM64").
bool CheckWindowsConsoleProgram(std::string_view head, std::string* error);

// The same for a file, read up to the end of its PE headers; one that cannot
// be read is "a file that cannot be read".
bool CheckWindowsConsoleProgramFile(const std::filesystem::path& file, std::string* error);

}  // namespace morvesk::aggregator
