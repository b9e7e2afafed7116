// Reading M3U playlists as they are found in the wild: with or without a
// byte-order mark and the #EXTM3U header, CR LF, LF or CR line ends,
// #EXTINF attributes with commas and quotes inside quoted values, option
// lines (#EXTGRP, #EXTVLCOPT, #KODIPROP) that go with the next stream, and
// text in UTF-8 or, when it is not valid UTF-8, Windows-1251.
//
// Nothing is lost silently: every line of the source either belongs to a
// stream or is counted under the reason it was dropped, so that
// lines == stream lines + the sum of dropped (up to where reading stopped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvesk::aggregator {

// One stream, kept as the lines it is written with: its #EXTINF line (when it
// had one), its option lines in their order, then its address; each line ends
// in CR LF. Name and address are views into that text.
class Stream {
 public:
  // name and address are given as [position, size) in text.
  struct Span {
    std::size_t at = 0, size = 0;
  };
  Stream(std::string text, Span name, Span address);

  const std::string& Text() const { return text_; }
  std::string_view Name() const { return Slice(nameAt_, nameSize_); }
  // False when the entry gave no title and Name() is the address.
  bool Titled() const { return nameAt_ != addressAt_; }
  std::string_view Address() const { return Slice(addressAt_, addressSize_); }

 private:
  std::string_view Slice(std::uint32_t at, std::uint32_t size) const {
    return std::string_view(text_).substr(at, size);
  }

  // 32-bit positions keep a million streams small; a stream's text is one
  // source line or a few, far below 4 GiB.
  std::string text_;
  std::uint32_t nameAt_, nameSize_, addressAt_, addressSize_;
};

// Why a line was dropped, as the report names it.
namespace drop {
inline constexpr char kBlank[] = "blank";
inline constexpr char kHeader[] = "header";
inline constexpr char kComment[] = "comment";
inline constexpr char kNotAnAddress[] = "not_an_address";
inline constexpr char kNoAddress[] = "entry_without_address";
// An entry whose address has a scheme players do not stream from (file://,
// smb://, javascript: ...): its address line and the lines that went with it.
inline constexpr char kScheme[] = "scheme";
// A line over kMaxLineBytes, with the entry lines before it.
inline constexpr char kTooLong[] = "line_too_long";
}  // namespace drop

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
// Titles are cut to what a Windows file name holds.
inline constexpr std::size_t kMaxTitleUtf16Units = 255;

struct Playlist {
  std::vector<Stream> streams;
  // The http and https program guide addresses of the header lines
  // (x-tvg-url, url-tvg), in order, as written.
  std::vector<std::string> guides;
  bool tooManyStreams = false;                 // reading stopped at maxStreams
  std::map<std::string, std::size_t> dropped;  // reason -> lines
  std::size_t lines = 0;
  bool windows1251 = false;  // the text was not UTF-8 and was converted
};

// Control characters (see RemoveControls) are removed from the text first;
// a line left empty counts as blank. Reading stops, with tooManyStreams set,
// when there would be more than maxStreams streams.
Playlist ParsePlaylist(std::string_view bytes,
                       std::size_t maxStreams = std::numeric_limits<std::size_t>::max());

// The title of an #EXTINF line: the text after the first comma that is not
// inside a quoted attribute value, trimmed. Empty when there is none.
std::string_view ExtinfTitle(std::string_view line);

// The value of attribute name (any letter case) on an #EXTINF line, before
// its title: in double or single quotes, or up to the next blank. nullopt
// when the line has no such attribute.
std::optional<std::string_view> ExtinfAttribute(std::string_view line, std::string_view name);

// The rest of the first line of an entry's text (Stream::Text()) that starts
// with prefix, in any letter case ("#EXTGRP:"); nullopt when none does.
std::optional<std::string_view> EntryLineValue(std::string_view entry, std::string_view prefix);

// True for "scheme://rest" with no control character in it; blanks inside
// are kept, since players take them.
bool IsStreamAddress(std::string_view line);

}  // namespace morvesk::aggregator
