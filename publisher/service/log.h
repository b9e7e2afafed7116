// The service's log on standard error: one line per request, and a line for
// what the service did on its own (reading its known builds, say).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvesk::service {

// "2026-12-14T07:30:00.123Z POST /morvesk/main.php 200 1234 outcome": UTC
// time, method, path, status, body bytes and, when not empty, what the
// service did. Bytes outside printable ASCII in the method and path are
// written as \xNN, so a request can neither forge nor split a line; a method
// longer than 16 bytes or a path longer than 512 is cut there and ends in
// "...", so a request cannot flood the log either.
std::string FormatLogLine(std::chrono::system_clock::time_point time, std::string_view method,
                          std::string_view path, int status, std::uint64_t bytes,
                          std::string_view outcome);

// "2026-12-14T07:30:00.123Z what": a line of the service's own, timed as the
// requests' lines are. what is the service's text, never a request's.
std::string FormatEventLine(std::chrono::system_clock::time_point time, std::string_view what);

// Writes one line to standard error at once; lines of concurrent requests
// never interleave.
void WriteLogLine(std::string_view line);

}  // namespace morvesk::service
