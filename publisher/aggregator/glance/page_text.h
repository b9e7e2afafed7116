// Pieces of text the status page and its chart share. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvesk::aggregator {

// text safe inside an HTML or SVG element or a quoted attribute value.
std::string Escaped(std::string_view text);

// seconds since the Unix epoch in local time: "2026-12-15 06:00:03 +0000",
// or briefly "12-15 06:00".
std::string LocalTime(double seconds);
std::string BriefTime(double seconds);

// "9.31 s".
std::string Duration(double seconds);

// A whole number as digits, the way the report writes it.
inline std::string Count(std::size_t count) { return std::to_string(count); }

}  // namespace morvesk::aggregator
