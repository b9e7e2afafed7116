// Tagged-text extraction. Tags are plain texts compared exactly and
// case-sensitively; positions count characters (code points). A search from
// a position finds the first occurrence that starts there or later, an empty
// tag at that very position. Bytes that are not valid UTF-8 read as U+FFFD.
//
// These functions are the utility library's contract and stay whether or not
// the program calls each of them today. Nothing found is the empty text (or
// an empty list); nothing is thrown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvesk::strtools {

// The 162 characters allowed by default in MaskFilter (and enciphered by the
// cipher): printable ASCII, the numero sign and the 66 Russian letters, UTF-8.
extern const std::string_view kDefaultMaskChars;

// The value between the FindIndexTag-th FindBegTag (below 1 counts as 1) and
// the next FindEndTag after it; trimmed of Unicode white space when
// TrimResult. The empty text when either tag is not found.
std::string GetValue(std::string_view line, int FindIndexTag, std::string_view FindBegTag,
                     std::string_view FindEndTag, bool TrimResult = true);

// Every such value in text order, each search starting after the previous
// end tag. Empty when both tags are empty.
std::vector<std::string> GetValues(std::string_view line, std::string_view FindBegTag,
                                   std::string_view FindEndTag, bool TrimResult = true);

// From the first "{" to the last "}", both included; empty when either is
// missing or the last "}" stands before the first "{".
std::string json_data(std::string_view text);

// Every character not in MaskStr is replaced by the whole ChangeStr; then the
// characters of TrimStr are trimmed from both ends.
std::string MaskFilter(std::string_view text, std::string_view MaskStr = kDefaultMaskChars,
                       std::string_view ChangeStr = "_", std::string_view TrimStr = "");

// Removes the 29 Unicode white-space characters from both ends.
std::string Trim(std::string_view text);

}  // namespace morvesk::strtools
