#include "publisher/aggregator/glance/page_text.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace morvesk::aggregator {
namespace {

std::string Formatted(double seconds, const char* format) {
  const auto whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm local{};
  if (!localtime_r(&whole, &local)) return "?";
  char text[64];
  return std::strftime(text, sizeof text, format, &local) ? text : "?";
}

}  // namespace

std::string Escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string LocalTime(double seconds) { return Formatted(seconds, "%Y-%m-%d %H:%M:%S %z"); }

std::string BriefTime(double seconds) { return Formatted(seconds, "%m-%d %H:%M"); }

std::string Duration(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

}  // namespace morvesk::aggregator
