#include "publisher/aggregator/title_marks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "common/text/ascii.h"

namespace morvesk::aggregator {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view TrimEnd(std::string_view text) {
  const auto last = text.find_last_not_of(kBlanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// The height a quality word stands for; 0 for a word that is none.
int WordHeight(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, int>, 6> kWords = {
      {{"SD", 576}, {"HD", 720}, {"FHD", 1080}, {"UHD", 2160}, {"4K", 2160}, {"8K", 4320}}};
  for (const auto& [name, height] : kWords) {
    if (text::EqualsNoCase(word, name)) return height;
  }
  return 0;
}

// "1080p", "576i": the number; 0 otherwise.
int ScanHeight(std::string_view mark) {
  if (mark.size() < 4 || mark.size() > 5) return 0;
  const char last = text::AsciiLower(mark.back());
  const auto digits = mark.substr(0, mark.size() - 1);
  if ((last != 'p' && last != 'i') || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    return 0;
  }
  int height = 0;
  for (const char c : digits) height = height * 10 + (c - '0');
  return height;
}

bool IsLabel(std::string_view mark) {
  return text::EqualsNoCase(mark, "Geo-blocked") || text::EqualsNoCase(mark, "Not 24/7");
}

// The last mark of text, when it ends in one: where it starts, and the
// height it gives by number or by word (neither for a label).
struct LastMark {
  std::size_t at = std::string_view::npos;
  int scanHeight = 0, wordHeight = 0;
};

LastMark FindLastMark(std::string_view text) {
  const char close = text.empty() ? '\0' : text.back();
  if (close == ')' || close == ']') {
    const auto open = text.rfind(close == ')' ? '(' : '[');
    if (open == std::string_view::npos) return {};
    const auto inside = text.substr(open + 1, text.size() - open - 2);
    if (IsLabel(inside)) return {open, 0, 0};
    if (const int height = ScanHeight(inside); height > 0) return {open, height, 0};
    if (const int height = WordHeight(inside); height > 0) return {open, 0, height};
    return {};
  }
  const auto blank = text.find_last_of(kBlanks);
  const auto word = blank == std::string_view::npos ? 0 : blank + 1;
  if (const int height = WordHeight(text.substr(word)); height > 0) return {word, 0, height};
  return {};
}

}  // namespace

TitleMarks ReadTitleMarks(std::string_view title) {
  auto rest = TrimEnd(title);
  int scanned = 0, worded = 0;
  for (auto mark = FindLastMark(rest); mark.at != std::string_view::npos;
       mark = FindLastMark(rest)) {
    scanned = std::max(scanned, mark.scanHeight);
    worded = std::max(worded, mark.wordHeight);
    rest = TrimEnd(rest.substr(0, mark.at));
  }
  const auto first = rest.find_first_not_of(kBlanks);
  if (first != std::string_view::npos) rest.remove_prefix(first);
  return {rest, scanned > 0 ? scanned : worded};
}

}  // namespace morvesk::aggregator
