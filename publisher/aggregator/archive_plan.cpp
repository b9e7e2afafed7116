#include "publisher/aggregator/archive_plan.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "common/text/text.h"
#include "publisher/aggregator/names.h"

namespace morvesk::aggregator {
namespace {

// content\<folder>\<file> within kMaxArchivePathUnits: the root and two
// separators take 9 units, folders get 51 and files 120 of the rest.
constexpr std::size_t kMaxFolderUnits = 51;
constexpr std::size_t kMaxFileUnits = kMaxArchivePathUnits - 9 - kMaxFolderUnits;
// Each end of a range name gets at most this many letters, so "from–to" fits.
constexpr std::size_t kMaxRangeEndLetters = (kMaxFolderUnits - 1) / 2;

std::u32string UpperName(std::string_view name) {
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toUpper(icu::Locale("ru"))
      .toUTF8String(upper);
  return text::ToCodePoints(upper);
}

// How many letters of name tell it from its neighbour: one more than they share.
std::size_t DistinctLength(const std::u32string& name, const std::u32string* neighbour) {
  if (!neighbour) return 1;
  const auto differs =
      std::mismatch(name.begin(), name.end(), neighbour->begin(), neighbour->end());
  return static_cast<std::size_t>(differs.first - name.begin()) + 1;
}

constexpr std::pair<char32_t, char32_t> kBrackets[] = {
    {U'(', U')'}, {U'[', U']'}, {U'{', U'}'}, {U'\u00AB', U'\u00BB'}};

// The closing bracket of an opening one; 0 for any other character.
char32_t ClosingOf(char32_t c) {
  for (const auto& [opening, closing] : kBrackets) {
    if (c == opening) return closing;
  }
  return 0;
}

bool IsBracket(char32_t c) {
  return std::any_of(std::begin(kBrackets), std::end(kBrackets),
                     [c](const auto& pair) { return c == pair.first || c == pair.second; });
}

// Where the first bracket that text leaves open stands; npos when none.
std::size_t FirstUnclosed(std::u32string_view text) {
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ClosingOf(text[i]) != 0) {
      open.push_back(i);
    } else if (!open.empty() && text[i] == ClosingOf(text[open.back()])) {
      open.pop_back();
    }
  }
  return open.empty() ? std::u32string::npos : open.front();
}

std::u32string TrimmedEnd(std::u32string text) {
  while (text.size() > 1 && text.back() == U' ') text.pop_back();
  return text;
}

// The first size letters of name. A cut inside a bracket is moved past its
// close when that fits kMaxRangeEndLetters ("РБК (СПБ)"), or else before it
// ("РБК"); a name that opens with it loses the brackets instead.
std::u32string Prefix(const std::u32string& name, std::size_t size) {
  const auto prefix = TrimmedEnd(name.substr(0, std::min(size, name.size())));
  const auto open = FirstUnclosed(prefix);
  if (open == std::u32string::npos) return prefix;
  for (auto end = prefix.size() + 1; end <= std::min(name.size(), kMaxRangeEndLetters); ++end) {
    if (FirstUnclosed(std::u32string_view(name).substr(0, end)) == std::u32string::npos) {
      return name.substr(0, end);
    }
  }
  if (open > 0) return TrimmedEnd(prefix.substr(0, open));
  std::u32string letters;
  std::copy_if(prefix.begin(), prefix.end(), std::back_inserter(letters),
               [](char32_t c) { return !IsBracket(c); });
  return letters.empty() ? U"_" : TrimmedEnd(letters);
}

// Both ends cut to the same length, as on the spines of a dictionary
// ("АИ–АК", "АР–АС"), so that no end reads shorter than its neighbour's.
std::string RangeName(const std::vector<std::string_view>& names, std::size_t first,
                      std::size_t last) {
  const auto upper = [&names](std::size_t i) { return UpperName(names[i]); };
  const auto firstName = upper(first), lastName = upper(last);
  std::optional<std::u32string> before, after;
  if (first > 0) before = upper(first - 1);
  if (last + 1 < names.size()) after = upper(last + 1);
  // Neighbours that share a long beginning are told apart by " (2)" instead.
  const auto size =
      std::min(kMaxRangeEndLetters, std::max(DistinctLength(firstName, before ? &*before : nullptr),
                                             DistinctLength(lastName, after ? &*after : nullptr)));
  const auto from = Prefix(firstName, size), to = Prefix(lastName, size);
  return text::ToUtf8(from == to ? from : from + U"\u2013" + to);
}

}  // namespace

std::vector<ArchivePlace> PlanArchive(const std::vector<std::string_view>& names,
                                      std::size_t filesPerFolder) {
  std::vector<ArchivePlace> places;
  places.reserve(names.size());
  FolderNames folders(kMaxFolderUnits);
  for (std::size_t first = 0; first < names.size(); first += filesPerFolder) {
    const auto last = std::min(first + filesPerFolder, names.size()) - 1;
    const auto folder = folders.Take(RangeName(names, first, last));
    FolderNames files(kMaxFileUnits);
    for (auto i = first; i <= last; ++i) places.push_back({folder, files.Take(names[i], ".m3u")});
  }
  return places;
}

}  // namespace morvesk::aggregator
