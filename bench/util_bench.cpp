// Speed of the utility library on large inputs: the CRC text of a file that
// was just downloaded, and tag extraction from a large reply body.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "common/util/filetools/crc_text.h"
#include "common/util/strtools.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;

// A file of pseudo-random bytes, written once and removed at exit; reading
// it back right after writing finds it in the page cache, as after a
// download.
class BenchFile {
 public:
  explicit BenchFile(std::size_t size)
      : path_(fs::temp_directory_path() / ("morvesk_bench_" + std::to_string(getpid()) + ".bin")),
        size_(size) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    std::string piece(kMiB, '\0');
    std::mt19937_64 random(42);
    for (std::size_t written = 0; file != nullptr && written < size; written += piece.size()) {
      for (char& byte : piece) byte = static_cast<char>(random());
      std::fwrite(piece.data(), 1, piece.size(), file);
    }
    if (file != nullptr) std::fclose(file);
  }
  ~BenchFile() {
    std::error_code error;
    fs::remove(path_, error);
  }
  BenchFile(const BenchFile&) = delete;
  BenchFile& operator=(const BenchFile&) = delete;

  std::string path() const { return path_.string(); }
  std::size_t size() const { return size_; }

 private:
  fs::path path_;
  std::size_t size_;
};

void BM_Crc32File256MiB(benchmark::State& state) {
  static const BenchFile file(256 * kMiB);
  for (auto _ : state) {
    const auto crc = morvesk::filetools::crc32(file.path());
    if (!crc) state.SkipWithError("the bench file cannot be read");
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_Crc32File256MiB)->Unit(benchmark::kMillisecond);

// crc32 of a file named by MORVESK_BENCH_CRC_FILE, for comparing with other
// ways of reading the same cached file (bench/crc_vs_cat.sh).
void BM_Crc32GivenFile(benchmark::State& state, const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  for (auto _ : state) {
    const auto crc = morvesk::filetools::crc32(path);
    if (!crc) state.SkipWithError("the file cannot be read");
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (error ? 0 : size)));
}

const bool kGivenFileRegistered = [] {
  const char* path = std::getenv("MORVESK_BENCH_CRC_FILE");
  if (path == nullptr) return false;
  benchmark::RegisterBenchmark("BM_Crc32GivenFile", BM_Crc32GivenFile, std::string(path))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

// A reply envelope around 64 MiB of enciphered-looking text: hexadecimal
// digits scattered with noise characters, "<" and "/" among them.
std::string ReplyBody(std::size_t payloadSize) {
  static constexpr std::string_view kChars =
      "0123456789abcdef0123456789abcdef0123456789abcdef!\"#$%&'()*+,-./:;<=>?@GHIJKLMNOPQRSTUVWXYZ"
      "[\\]^_`ghijklmnopqrstuvwxyz{|}~";
  std::string body = "<response>";
  body.reserve(payloadSize + 32);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  for (std::size_t i = 0; i < payloadSize; ++i) body += kChars[pick(random)];
  body += "</response>";
  return body;
}

void BM_GetValue64MiB(benchmark::State& state) {
  static const std::string body = ReplyBody(64 * kMiB);
  for (auto _ : state) {
    const std::string value = morvesk::strtools::GetValue(body, 1, "<response>", "</response>");
    if (value.size() != 64 * kMiB) state.SkipWithError("the value was not found whole");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_GetValue64MiB)->Unit(benchmark::kMillisecond);

// The same body searched for a short value at its end: the scan alone,
// without copying a 64 MiB value out.
void BM_GetValue64MiBShortValueAtTheEnd(benchmark::State& state) {
  static const std::string body = ReplyBody(64 * kMiB) + "<crc>CBF43926</crc>";
  for (auto _ : state) {
    const std::string value = morvesk::strtools::GetValue(body, 1, "<crc>", "</crc>");
    if (value != "CBF43926") state.SkipWithError("the value was not found");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_GetValue64MiBShortValueAtTheEnd)->Unit(benchmark::kMillisecond);

}  // namespace
