#include "publisher/aggregator/checks/stream_headers.h"

#include <initializer_list>

#include "publisher/aggregator/playlist.h"

namespace morvesk::aggregator {
namespace {

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// The value after the first of prefixes that line starts with.
bool OptionValue(std::string_view line, std::initializer_list<std::string_view> prefixes,
                 std::string* value) {
  for (const auto prefix : prefixes) {
    if (line.starts_with(prefix)) {
      *value = std::string(line.substr(prefix.size()));
      return true;
    }
  }
  return false;
}

// name="value" among the attributes of an #EXTINF line (before its title).
void AttributeValue(std::string_view attributes, std::initializer_list<std::string_view> names,
                    std::string* value) {
  for (const auto name : names) {
    for (auto at = attributes.find(name); at != std::string_view::npos;
         at = attributes.find(name, at + 1)) {
      const auto open = at + name.size();
      const bool starts = at == 0 || attributes[at - 1] == ' ' || attributes[at - 1] == '\t';
      if (!starts || attributes.substr(open, 2) != "=\"") continue;
      const auto close = attributes.find('"', open + 2);
      if (close == std::string_view::npos) continue;
      *value = std::string(attributes.substr(open + 2, close - open - 2));
      return;
    }
  }
}

}  // namespace

StreamHeaders HeadersOf(std::string_view entry) {
  StreamHeaders fromOptions, fromAttributes;
  while (!entry.empty()) {
    const auto end = entry.find('\n');
    const auto line = WithoutLineEnd(entry.substr(0, end));
    entry.remove_prefix(end == std::string_view::npos ? entry.size() : end + 1);
    if (line.starts_with("#EXTINF")) {
      const auto title = ExtinfTitle(line);
      const auto attributes =
          title.empty() ? line
                        : line.substr(0, static_cast<std::size_t>(title.data() - line.data()));
      AttributeValue(attributes, {"user-agent"}, &fromAttributes.userAgent);
      AttributeValue(attributes, {"referrer", "referer"}, &fromAttributes.referer);
      continue;
    }
    OptionValue(line, {"#EXTVLCOPT:http-user-agent="}, &fromOptions.userAgent);
    OptionValue(line, {"#EXTVLCOPT:http-referrer=", "#EXTVLCOPT:http-referer="},
                &fromOptions.referer);
  }
  return {fromOptions.userAgent.empty() ? fromAttributes.userAgent : fromOptions.userAgent,
          fromOptions.referer.empty() ? fromAttributes.referer : fromOptions.referer};
}

}  // namespace morvesk::aggregator
