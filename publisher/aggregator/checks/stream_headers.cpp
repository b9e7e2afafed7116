#include "publisher/aggregator/checks/stream_headers.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "common/text/ascii.h"
#include "publisher/aggregator/playlist.h"

namespace morvesk::aggregator {
namespace {

using text::AsciiLower;
using text::EqualsNoCase;
using text::StartsWithNoCase;
using text::TrimBlanks;

constexpr std::string_view kUserAgent = "User-Agent";
constexpr std::string_view kReferer = "Referer";
constexpr std::string_view kKodiHeaders = "#KODIPROP:inputstream.adaptive.stream_headers=";

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

bool IsToken(std::string_view name) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kMarks.find(c) != std::string_view::npos;
  });
}

bool HasControl(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// libcurl's to set: where the request goes, how it is framed, its connection.
bool IsRequestFraming(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kFraming = {
      "host",    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te",
      "trailer", "expect"};
  const auto lower = AsciiLower(name);
  return std::find(kFraming.begin(), kFraming.end(), lower) != kFraming.end();
}

std::string CanonicalName(std::string_view name) {
  if (EqualsNoCase(name, kUserAgent)) return std::string(kUserAgent);
  if (EqualsNoCase(name, kReferer) || EqualsNoCase(name, "Referrer")) return std::string(kReferer);
  return std::string(name);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX as the byte it stands for; a "%" not followed by two hex digits stays.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = i + 2 < text.size() && text[i] == '%' ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low < 0) {
      decoded += text[i];
      continue;
    }
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

class HeaderSet {
 public:
  void Set(std::string_view name, std::string_view rawValue) {
    name = TrimBlanks(name);
    const auto value = TrimBlanks(rawValue);
    if (!IsToken(name) || IsRequestFraming(name) || value.empty() || HasControl(value)) return;
    auto canonical = CanonicalName(name);
    const auto same = std::find_if(headers_.begin(), headers_.end(), [&](const StreamHeader& h) {
      return EqualsNoCase(h.name, canonical);
    });
    if (same != headers_.end()) {
      same->value = std::string(value);
    } else {
      headers_.push_back({std::move(canonical), std::string(value)});
    }
  }

  // Name=Value&Name=Value, the values percent-encoded.
  void SetList(std::string_view list) {
    while (!list.empty()) {
      const auto amp = std::min(list.find('&'), list.size());
      const auto pair = list.substr(0, amp);
      list.remove_prefix(std::min(amp + 1, list.size()));
      const auto equals = pair.find('=');
      if (equals != std::string_view::npos) {
        Set(pair.substr(0, equals), PercentDecoded(pair.substr(equals + 1)));
      }
    }
  }

  StreamHeaders Take() { return std::move(headers_); }

 private:
  StreamHeaders headers_;
};

// The attributes of an #EXTINF line: the part before its title.
std::string_view ExtinfAttributes(std::string_view line) {
  const auto title = ExtinfTitle(line);
  if (title.empty()) return line;
  return line.substr(0, static_cast<std::size_t>(title.data() - line.data()));
}

// name="value" among an #EXTINF line's attributes, name in any letter case.
void TakeAttribute(std::string_view attributes, std::string_view name, std::string_view header,
                   HeaderSet* headers) {
  const auto lower = AsciiLower(attributes);
  for (auto at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    const auto open = at + name.size();
    const bool starts = at == 0 || lower[at - 1] == ' ' || lower[at - 1] == '\t';
    if (!starts || lower.compare(open, 2, "=\"") != 0) continue;
    const auto close = attributes.find('"', open + 2);
    if (close == std::string_view::npos) continue;
    return headers->Set(header, attributes.substr(open + 2, close - open - 2));
  }
}

void TakeAttributes(std::string_view extinf, HeaderSet* headers) {
  const auto attributes = ExtinfAttributes(extinf);
  for (const auto name : {"user-agent", "http-user-agent"}) {
    TakeAttribute(attributes, name, kUserAgent, headers);
  }
  for (const auto name : {"referrer", "referer", "http-referrer", "http-referer"}) {
    TakeAttribute(attributes, name, kReferer, headers);
  }
}

std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

void TakeVlcOption(std::string_view line, HeaderSet* headers) {
  const struct {
    std::string_view prefix, header;
  } options[] = {{"#EXTVLCOPT:http-user-agent=", kUserAgent},
                 {"#EXTVLCOPT:http-referrer=", kReferer},
                 {"#EXTVLCOPT:http-referer=", kReferer}};
  for (const auto& option : options) {
    if (StartsWithNoCase(line, option.prefix)) {
      return headers->Set(option.header, Unquoted(TrimBlanks(line.substr(option.prefix.size()))));
    }
  }
}

// The entry's lines, its #EXTINF line and its address apart.
struct EntryLines {
  std::string_view extinf, address;
  std::vector<std::string_view> options;
};

EntryLines Split(std::string_view entry) {
  EntryLines lines;
  while (!entry.empty()) {
    const auto end = entry.find('\n');
    const auto line = WithoutLineEnd(entry.substr(0, end));
    entry.remove_prefix(end == std::string_view::npos ? entry.size() : end + 1);
    if (StartsWithNoCase(line, "#EXTINF")) {
      lines.extinf = line;
    } else if (line.starts_with('#')) {
      lines.options.push_back(line);
    } else if (!line.empty()) {
      lines.address = line;
    }
  }
  return lines;
}

}  // namespace

std::string_view RequestedAddress(std::string_view address) {
  return TrimBlanks(address.substr(0, address.find('|')));
}

StreamHeaders HeadersOf(std::string_view entry) {
  const auto lines = Split(entry);
  HeaderSet headers;
  TakeAttributes(lines.extinf, &headers);
  for (const auto line : lines.options) TakeVlcOption(line, &headers);
  for (const auto line : lines.options) {
    if (StartsWithNoCase(line, kKodiHeaders)) headers.SetList(line.substr(kKodiHeaders.size()));
  }
  if (const auto bar = lines.address.find('|'); bar != std::string_view::npos) {
    headers.SetList(lines.address.substr(bar + 1));
  }
  return headers.Take();
}

}  // namespace morvesk::aggregator
