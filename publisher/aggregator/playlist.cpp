#include "publisher/aggregator/playlist.h"

#include <algorithm>
#include <utility>

#include "common/text/ascii.h"
#include "publisher/aggregator/cleantext.h"
#include "publisher/aggregator/encoding.h"
#include "publisher/aggregator/url_parts.h"

namespace morvesk::aggregator {
namespace {

using text::EqualsNoCase;
using text::StartsWithNoCase;

std::string_view Trim(std::string_view s) { return text::TrimBlanks(s, " \t\v\f"); }

bool IsHeader(std::string_view line) {
  constexpr std::string_view kHeader = "#EXTM3U";
  return StartsWithNoCase(line, kHeader) &&
         (line.size() == kHeader.size() || line[kHeader.size()] == ' ' ||
          line[kHeader.size()] == '\t');
}

bool IsGuideAttribute(std::string_view name) {
  return EqualsNoCase(name, "x-tvg-url") || EqualsNoCase(name, "url-tvg");
}

void AddGuides(std::string_view value, std::vector<std::string>* guides) {
  while (!value.empty()) {
    const auto comma = std::min(value.find(','), value.size());
    const auto guide = Trim(value.substr(0, comma));
    if (StartsWithNoCase(guide, "http://") || StartsWithNoCase(guide, "https://")) {
      guides->emplace_back(guide);
    }
    value.remove_prefix(std::min(comma + 1, value.size()));
  }
}

// The guide addresses of a header line: name=value pairs after "#EXTM3U",
// the value in double or single quotes or up to the next blank.
void ReadHeaderGuides(std::string_view line, std::vector<std::string>* guides) {
  std::size_t i = std::string_view("#EXTM3U").size();
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    const auto end = std::min(line.find_first_of(" =", i), line.size());
    const auto name = line.substr(i, end - i);
    if (end == line.size() || line[end] == ' ') {
      i = end;
      continue;
    }
    std::size_t valueAt = end + 1, valueEnd;
    if (valueAt < line.size() && (line[valueAt] == '"' || line[valueAt] == '\'')) {
      valueEnd = std::min(line.find(line[valueAt], valueAt + 1), line.size());
      i = valueEnd + 1;
      ++valueAt;
    } else {
      valueEnd = std::min(line.find(' ', valueAt), line.size());
      i = valueEnd;
    }
    if (IsGuideAttribute(name)) AddGuides(line.substr(valueAt, valueEnd - valueAt), guides);
  }
}

bool IsOptionLine(std::string_view line) {
  return StartsWithNoCase(line, "#EXTGRP:") || StartsWithNoCase(line, "#EXTVLCOPT:") ||
         StartsWithNoCase(line, "#KODIPROP:");
}

// The lines read so far for the stream whose address has not come yet.
class PendingEntry {
 public:
  bool HasExtinf() const { return !extinf_.empty(); }
  std::size_t Lines() const { return options_.size() + (HasExtinf() ? 1 : 0); }
  void SetExtinf(std::string_view line) { extinf_ = line; }
  void AddOption(std::string_view line) { options_.push_back(line); }
  void Clear() {
    extinf_ = {};
    options_.clear();
  }

  Stream Finish(std::string_view address) const {
    std::string text;
    Stream::Span name, at;
    if (HasExtinf()) {
      // The title ends the line; a long one is cut there.
      const auto title = ExtinfTitle(extinf_);
      const auto kept = CutUtf8ToUtf16Units(title, kMaxTitleUtf16Units);
      const auto titleAt = title.empty() ? extinf_.size() : title.data() - extinf_.data();
      if (!kept.empty()) name = {static_cast<std::size_t>(titleAt), kept.size()};
      AppendLine(text, extinf_.substr(0, titleAt + kept.size()));
    }
    for (const auto option : options_) AppendLine(text, option);
    at = {text.size(), address.size()};
    AppendLine(text, address);
    // A stream without a title is shown by its address, as players do.
    if (name.size == 0) name = at;
    return Stream(std::move(text), name, at);
  }

 private:
  static void AppendLine(std::string& text, std::string_view line) {
    text.append(line);
    text.append("\r\n");
  }

  std::string_view extinf_;
  std::vector<std::string_view> options_;
};

// Calls take(line) for every line, whatever the line ends are; a final line
// end does not start another line.
template <typename Take>
void ForEachLine(std::string_view text, Take take) {
  // A plain scan: find_first_of calls memchr on its set once per character.
  const auto lineEnd = [](std::string_view rest) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\n' || rest[i] == '\r') return i;
    }
    return std::string_view::npos;
  };
  while (!text.empty()) {
    const auto end = lineEnd(text);
    if (end == std::string_view::npos) {
      take(text);
      return;
    }
    take(text.substr(0, end));
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
}

}  // namespace

Stream::Stream(std::string text, Span name, Span address)
    : text_(std::move(text)),
      nameAt_(static_cast<std::uint32_t>(name.at)),
      nameSize_(static_cast<std::uint32_t>(name.size)),
      addressAt_(static_cast<std::uint32_t>(address.at)),
      addressSize_(static_cast<std::uint32_t>(address.size)) {}

std::string_view ExtinfTitle(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  for (auto i = colon + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ',') return Trim(line.substr(i + 1));
    // A quote opens a value only right after "=", so quotes and apostrophes
    // in a title or in an unquoted value are plain characters.
    if ((c == '"' || c == '\'') && line[i - 1] == '=') {
      const auto close = line.find(c, i + 1);
      if (close == std::string_view::npos) {
        // An unclosed value: the title is most likely after the last comma.
        const auto comma = line.rfind(',');
        return comma < i ? std::string_view() : Trim(line.substr(comma + 1));
      }
      i = close;
    }
  }
  return {};
}

std::optional<std::string_view> ExtinfAttribute(std::string_view line, std::string_view name) {
  std::size_t i = std::min(line.find(':'), line.size());
  while (++i < line.size() && line[i] != ',') {
    if (line[i] == ' ') continue;
    const auto end = std::min(line.find_first_of(" =,", i), line.size());
    const auto found = line.substr(i, end - i);
    i = end;
    if (end == line.size() || line[end] != '=') {
      if (end < line.size() && line[end] == ',') break;
      continue;
    }
    std::size_t valueAt = end + 1, valueEnd;
    // As for the title, a quote opens a value only right after "=".
    if (valueAt < line.size() && (line[valueAt] == '"' || line[valueAt] == '\'')) {
      valueEnd = line.find(line[valueAt], valueAt + 1);
      if (valueEnd == std::string_view::npos) return std::nullopt;
      i = valueEnd;
      ++valueAt;
    } else {
      valueEnd = std::min(line.find_first_of(" ,", valueAt), line.size());
      i = valueEnd - 1;
    }
    if (EqualsNoCase(found, name)) {
      return line.substr(valueAt, valueEnd - valueAt);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> EntryLineValue(std::string_view entry, std::string_view prefix) {
  std::optional<std::string_view> value;
  ForEachLine(entry, [&](std::string_view line) {
    if (!value && StartsWithNoCase(line, prefix)) value = line.substr(prefix.size());
  });
  return value;
}

bool IsStreamAddress(std::string_view line) {
  const auto scheme = SchemeOf(line);
  if (!scheme || scheme->size() + 3 == line.size()) return false;
  // Blanks inside are left alone (players take them), control bytes are not.
  return std::none_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

Playlist ParsePlaylist(std::string_view bytes, std::size_t maxStreams) {
  Playlist result;
  std::string text = SourceTextToUtf8(bytes, &result.windows1251);
  RemoveControls(&text);
  PendingEntry pending;
  const auto count = [&result](const char* reason, std::size_t lines = 1) {
    if (lines > 0) result.dropped[reason] += lines;
  };
  // The line and the entry lines before it, which would otherwise go with
  // the next address.
  const auto dropEntry = [&](const char* reason) {
    count(reason, 1 + pending.Lines());
    pending.Clear();
  };
  ForEachLine(text, [&](std::string_view raw) {
    if (result.tooManyStreams) return;
    ++result.lines;
    const auto line = Trim(raw);
    if (raw.size() > kMaxLineBytes) {
      dropEntry(drop::kTooLong);
    } else if (line.empty()) {
      count(drop::kBlank);
    } else if (line[0] != '#') {
      if (!IsStreamAddress(line)) return count(drop::kNotAnAddress);
      if (!HasStreamScheme(line)) return dropEntry(drop::kScheme);
      if (result.streams.size() == maxStreams) {
        result.tooManyStreams = true;
        return;
      }
      result.streams.push_back(pending.Finish(line));
      pending.Clear();
    } else if (IsHeader(line)) {
      count(drop::kHeader);
      ReadHeaderGuides(line, &result.guides);
    } else if (StartsWithNoCase(line, "#EXTINF:")) {
      // A second #EXTINF means the first one never got its address.
      if (pending.HasExtinf()) {
        count(drop::kNoAddress, pending.Lines());
        pending.Clear();
      }
      pending.SetExtinf(line);
    } else if (IsOptionLine(line)) {
      pending.AddOption(line);
    } else {
      count(drop::kComment);
    }
  });
  count(drop::kNoAddress, pending.Lines());
  return result;
}

}  // namespace morvesk::aggregator
