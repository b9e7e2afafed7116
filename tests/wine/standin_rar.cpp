// Stand-in archiver for the tests under Wine of an archiver that fails
// (items 1 and 2 themselves run with 7-Zip's 7za.exe, which publishers ship):
// served as rar.exe, it reads tar only. It understands only what the client
// runs, "x -y ARCHIVE": extract with full paths into the working directory,
// replacing existing files. Exit status 0 on success and RAR's statuses on
// failure. It says what it extracts in the words of the POSIX stand-in.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFatal = 2;  // RAR's status for a fatal error
constexpr int kOpen = 6;   // RAR's status for an archive it cannot open
constexpr int kUsage = 7;  // RAR's status for a wrong command line
constexpr std::size_t kBlock = 512;

struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, Closer>;

std::string Field(const char* block, std::size_t offset, std::size_t size) {
  const char* start = block + offset;
  return std::string(start, strnlen(start, size));
}

std::uint64_t Octal(const char* block, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = offset; i < offset + size && block[i] >= '0' && block[i] <= '7'; ++i) {
    value = value * 8 + static_cast<std::uint64_t>(block[i] - '0');
  }
  return value;
}

// Names stay inside the working directory.
bool SafeName(const fs::path& name) {
  if (name.empty() || name.is_absolute() || name.has_root_name()) return false;
  for (const fs::path& part : name) {
    if (part == "..") return false;
  }
  return true;
}

bool CopyOut(std::FILE* archive, const fs::path& name, std::uint64_t size) {
  if (name.has_parent_path()) fs::create_directories(name.parent_path());
  File out(_wfopen(name.c_str(), L"wb"));
  if (!out) return false;
  std::vector<char> buffer(64 * 1024);
  while (size > 0) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    if (std::fread(buffer.data(), 1, piece, archive) != piece) return false;
    if (std::fwrite(buffer.data(), 1, piece, out.get()) != piece) return false;
    size -= piece;
  }
  return true;
}

bool SkipPadding(std::FILE* archive, std::uint64_t size) {
  const long padding = static_cast<long>((kBlock - size % kBlock) % kBlock);
  return std::fseek(archive, padding, SEEK_CUR) == 0;
}

int Extract(const wchar_t* archivePath) {
  File archive(_wfopen(archivePath, L"rb"));
  if (!archive) {
    std::fprintf(stderr, "Cannot open %ls\n", archivePath);
    return kOpen;
  }
  char block[kBlock];
  std::string longName;
  while (std::fread(block, 1, kBlock, archive.get()) == kBlock) {
    if (block[0] == '\0') return 0;  // the end-of-archive blocks
    const char type = block[156];
    const std::uint64_t size = Octal(block, 124, 12);
    std::string name = Field(block, 0, 100);
    const std::string prefix = Field(block, 345, 155);
    if (!prefix.empty() && std::memcmp(block + 257, "ustar", 5) == 0) name = prefix + "/" + name;
    if (!longName.empty()) name = std::move(longName);
    longName.clear();
    if (type == 'L') {  // GNU long name: the next entry's name is the data
      longName.resize(static_cast<std::size_t>(size));
      if (std::fread(longName.data(), 1, longName.size(), archive.get()) != longName.size()) break;
      longName.resize(strnlen(longName.c_str(), longName.size()));
      if (!SkipPadding(archive.get(), size)) break;
      continue;
    }
    const fs::path path = fs::u8path(name).lexically_normal();
    const bool regular = type == '0' || type == '\0';
    if ((regular || type == '5') && !SafeName(path)) {
      std::fprintf(stderr, "Unsafe name %s\n", name.c_str());
      return kFatal;
    }
    std::error_code error;
    if (type == '5') {
      fs::create_directories(path, error);
    } else if (regular) {
      if (!CopyOut(archive.get(), path, size)) {
        std::fprintf(stderr, "Cannot write %s\n", name.c_str());
        return kFatal;
      }
      if (!SkipPadding(archive.get(), size)) break;
      continue;
    }
    // Other entries (pax headers, links) carry nothing the tests need.
    if (std::fseek(archive.get(), static_cast<long>((size + kBlock - 1) / kBlock * kBlock),
                   SEEK_CUR) != 0)
      break;
  }
  std::fprintf(stderr, "Unexpected end of archive\n");
  return kFatal;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 || std::wcscmp(argv[1], L"x") != 0 || std::wcscmp(argv[2], L"-y") != 0) {
    std::fprintf(stderr, "usage: rar.exe x -y ARCHIVE\n");
    return kUsage;
  }
  // WriteFile, not printf: a text-mode stream would write CR LF into a pipe.
  std::string line = "Extracting from ";
  for (const wchar_t* c = argv[3]; *c != L'\0'; ++c) line.push_back(static_cast<char>(*c));
  line += "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  return Extract(argv[3]);
}
