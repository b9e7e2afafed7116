#include "common/util/filetools/path_names.h"

#include <cstddef>

namespace morvesk::filetools {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Bytes of the first UTF-8 character: its lead byte and continuation bytes.
std::size_t FirstCharSize(std::string_view path) {
  std::size_t size = 1;
  while (size < path.size() && size < 4 &&
         (static_cast<unsigned char>(path[size]) & 0xC0) == 0x80) {
    ++size;
  }
  return size;
}

std::size_t SkipNonSeparators(std::string_view path, std::size_t from) {
  while (from < path.size() && !IsSeparator(path[from])) ++from;
  return from;
}

// "\\server\share": two separators, a server name, one separator, a share
// name up to the next separator or the end. 0 when path has no such prefix.
std::size_t UncPrefixSize(std::string_view path) {
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return 0;
  const std::size_t serverEnd = SkipNonSeparators(path, 2);
  if (serverEnd == 2 || serverEnd == path.size()) return 0;
  const std::size_t shareEnd = SkipNonSeparators(path, serverEnd + 1);
  return shareEnd == serverEnd + 1 ? 0 : shareEnd;
}

std::size_t DrivePrefixSize(std::string_view path) {
  if (path.empty()) return 0;
  const std::size_t letterSize = FirstCharSize(path);
  if (letterSize < path.size() && path[letterSize] == ':') return letterSize + 1;
  return UncPrefixSize(path);
}

struct PathParts {
  std::string_view prefix;     // drive or UNC prefix
  std::string_view leading;    // everything between prefix and final component
  std::string_view component;  // final component
};

PathParts SplitPath(std::string_view path) {
  const std::size_t prefixSize = DrivePrefixSize(path);
  const std::string_view rest = path.substr(prefixSize);
  std::size_t componentStart = rest.size();
  while (componentStart > 0 && !IsSeparator(rest[componentStart - 1])) --componentStart;
  return {path.substr(0, prefixSize), rest.substr(0, componentStart), rest.substr(componentStart)};
}

// Where the extension of a final component starts: its last dot, provided
// something other than dots stands before it.
std::size_t ExtensionStart(std::string_view component) {
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos) return component.size();
  const std::size_t nonDot = component.find_first_not_of('.');
  return nonDot < dot ? dot : component.size();
}

}  // namespace

std::string ExtractExt(std::string_view FileName) {
  const std::string_view component = SplitPath(FileName).component;
  return std::string(component.substr(ExtensionStart(component)));
}

std::string ExtractName(std::string_view FilePath) {
  const std::string_view component = SplitPath(FilePath).component;
  return std::string(component.substr(0, ExtensionStart(component)));
}

std::string ExtractFullName(std::string_view FilePath) {
  return std::string(SplitPath(FilePath).component);
}

std::string ExtractDir(std::string_view FilePath) {
  const PathParts parts = SplitPath(FilePath);
  std::string_view directory = parts.leading;
  while (!directory.empty() && IsSeparator(directory.back())) directory.remove_suffix(1);
  // A directory of separators only keeps them.
  if (directory.empty()) directory = parts.leading;
  return std::string(parts.prefix) + std::string(directory);
}

std::string ExtractPath(std::string_view FilePath) { return ExtractDir(FilePath) + '\\'; }

}  // namespace morvesk::filetools
