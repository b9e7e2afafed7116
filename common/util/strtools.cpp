#include "common/util/strtools.h"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "common/text/text.h"

// Every operation works on UTF-8 bytes. A valid tag searched in valid UTF-8
// can only match where a character starts and ends (UTF-8 is self-
// synchronising), so a byte search finds exactly the character occurrences
// and byte positions stand for character positions; an empty tag is found
// where the search starts, as string_view::find does. Tags are short and
// bodies long: find's memchr on the first byte beats a skip-table searcher.
// Input that is not valid UTF-8 is repaired first, as text::ToCodePoints
// would read it.
namespace morvesk::strtools {

const std::string_view kDefaultMaskChars =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
    "abcdefghijklmnopqrstuvwxyz{|}~"
    "\u2116"
    "\u0410\u0411\u0412\u0413\u0414\u0415\u0401\u0416\u0417\u0418\u0419\u041a\u041b\u041c\u041d"
    "\u041e\u041f\u0420\u0421\u0422\u0423\u0424\u0425\u0426\u0427\u0428\u0429\u042a\u042b\u042c"
    "\u042d\u042e\u042f"
    "\u0430\u0431\u0432\u0433\u0434\u0435\u0451\u0436\u0437\u0438\u0439\u043a\u043b\u043c\u043d"
    "\u043e\u043f\u0440\u0441\u0442\u0443\u0444\u0445\u0446\u0447\u0448\u0449\u044a\u044b\u044c"
    "\u044d\u044e\u044f";

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The text itself when it is valid UTF-8, otherwise a repaired copy kept in
// storage.
class Utf8Text {
 public:
  explicit Utf8Text(std::string_view bytes) : view_(bytes) {
    if (!text::IsValidUtf8(bytes)) {
      storage_ = text::ToUtf8(text::ToCodePoints(bytes));
      view_ = storage_;
    }
  }
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string storage_;
  std::string_view view_;
};

// A set of code points given as UTF-8 text.
class CharSet {
 public:
  explicit CharSet(std::string_view utf8) {
    for (char32_t c : text::ToCodePoints(utf8)) {
      if (c < ascii_.size()) {
        ascii_[c] = true;
      } else {
        others_.push_back(c);
      }
    }
    std::sort(others_.begin(), others_.end());
  }

  bool Contains(char32_t c) const {
    if (c < ascii_.size()) return ascii_[c];
    return std::binary_search(others_.begin(), others_.end(), c);
  }

 private:
  std::array<bool, 128> ascii_{};
  std::u32string others_;
};

bool IsUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The valid UTF-8 text without the characters at either end for which
// isTrimmed holds.
template <typename Predicate>
std::string_view TrimBy(std::string_view utf8, Predicate isTrimmed) {
  const char* begin = utf8.data();
  const char* end = begin + utf8.size();
  while (begin != end) {
    const char* next = begin;
    if (!isTrimmed(static_cast<char32_t>(utf8::unchecked::next(next)))) break;
    begin = next;
  }
  while (end != begin) {
    const char* previous = end;
    if (!isTrimmed(static_cast<char32_t>(utf8::unchecked::prior(previous)))) break;
    end = previous;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

std::string_view TrimWhiteSpace(std::string_view utf8) { return TrimBy(utf8, IsUnicodeWhiteSpace); }

std::string Value(std::string_view value, bool trimResult) {
  return std::string(trimResult ? TrimWhiteSpace(value) : value);
}

}  // namespace

std::string GetValue(std::string_view line, int FindIndexTag, std::string_view FindBegTag,
                     std::string_view FindEndTag, bool TrimResult) {
  const Utf8Text text(line);
  const Utf8Text begTag(FindBegTag);
  const Utf8Text endTag(FindEndTag);
  const std::string_view body = text.view();

  // An empty begin tag is found where the search stands, so every repeat
  // lands on the start of the text.
  const int occurrences = begTag.view().empty() ? 1 : std::max(FindIndexTag, 1);
  std::size_t position = 0;
  for (int i = 0; i < occurrences; ++i) {
    const std::size_t found = body.find(begTag.view(), position);
    if (found == npos) return {};
    position = found + begTag.view().size();
  }
  const std::size_t end = body.find(endTag.view(), position);
  if (end == npos) return {};
  return Value(body.substr(position, end - position), TrimResult);
}

std::vector<std::string> GetValues(std::string_view line, std::string_view FindBegTag,
                                   std::string_view FindEndTag, bool TrimResult) {
  std::vector<std::string> values;
  const Utf8Text text(line);
  const Utf8Text begTag(FindBegTag);
  const Utf8Text endTag(FindEndTag);
  // Two empty tags would pair up at one spot for ever.
  if (begTag.view().empty() && endTag.view().empty()) return values;

  const std::string_view body = text.view();
  std::size_t position = 0;
  while (true) {
    const std::size_t found = body.find(begTag.view(), position);
    if (found == npos) break;
    const std::size_t valueStart = found + begTag.view().size();
    const std::size_t end = body.find(endTag.view(), valueStart);
    if (end == npos) break;
    values.push_back(Value(body.substr(valueStart, end - valueStart), TrimResult));
    position = end + endTag.view().size();
  }
  return values;
}

std::string json_data(std::string_view text) {
  const Utf8Text utf8(text);
  const std::string_view body = utf8.view();
  const std::size_t first = body.find('{');
  const std::size_t last = body.rfind('}');
  if (first == npos || last == npos || last < first) return {};
  return std::string(body.substr(first, last - first + 1));
}

std::string MaskFilter(std::string_view text, std::string_view MaskStr, std::string_view ChangeStr,
                       std::string_view TrimStr) {
  const CharSet allowed(MaskStr);
  const Utf8Text change(ChangeStr);
  std::string filtered;
  filtered.reserve(text.size());
  for (char32_t c : text::ToCodePoints(text)) {
    if (allowed.Contains(c)) {
      utf8::unchecked::append(c, std::back_inserter(filtered));
    } else {
      filtered += change.view();
    }
  }
  if (TrimStr.empty()) return filtered;
  const CharSet trimmed(TrimStr);
  return std::string(TrimBy(filtered, [&trimmed](char32_t c) { return trimmed.Contains(c); }));
}

std::string Trim(std::string_view text) {
  const Utf8Text utf8(text);
  return std::string(TrimWhiteSpace(utf8.view()));
}

}  // namespace morvesk::strtools
