#include <benchmark/benchmark.h>

#include <string>

#include "common/cipher/crypt.h"

namespace {

constexpr std::string_view kKey = "T3st\"\\;$#k=y+% &@9";
constexpr std::size_t kPlaintextBytes = 1 << 20;

// 1 MiB of JSON-like text: printable ASCII, as the client record is.
const std::string& Plaintext() {
  static const std::string text = [] {
    std::string built;
    built.reserve(kPlaintextBytes);
    for (std::size_t i = 0; built.size() < kPlaintextBytes; ++i) {
      built.push_back(static_cast<char>(' ' + (i * 7) % 95));
    }
    return built;
  }();
  return text;
}

void BM_EncodeString(benchmark::State& state) {
  const std::string& plaintext = Plaintext();
  for (auto _ : state) {
    benchmark::DoNotOptimize(morvesk::crypt::EncodeString(plaintext, kKey));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintext.size()));
}
BENCHMARK(BM_EncodeString)->Unit(benchmark::kMillisecond);

// What the service enciphers for every list request: a file list document of
// a few hundred characters.
void BM_EncodeFileList(benchmark::State& state) {
  const std::string list =
      R"({"files_list":[{"name":"g-0000000042-20261214T101500Z/content.m3u","crc":"1A2B3C4D"},)"
      R"({"name":"g-0000000042-20261214T101500Z/content.rar","crc":"5E6F7A8B"},)"
      R"({"name":"g-0000000042-20261214T101500Z/rar.exe","crc":"9C0D1E2F"}]})";
  for (auto _ : state) {
    benchmark::DoNotOptimize(morvesk::crypt::EncodeString(list, kKey));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeFileList)->Unit(benchmark::kMicrosecond);

// Every message builds its own table: 162 digests and both lookups.
void BM_CryptTableGenerate(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        morvesk::crypt::CryptTableGenerate("0123456789abcdef0123456789abcdef"));
  }
}
BENCHMARK(BM_CryptTableGenerate)->Unit(benchmark::kMicrosecond);

// Throughput counted in enciphered bytes, which is what arrives from the service.
void BM_DecodeString(benchmark::State& state) {
  const std::string enciphered = morvesk::crypt::EncodeString(Plaintext(), kKey).value_or("");
  // A text that fails to decipher stops early and would flatter the figure.
  if (morvesk::crypt::DecodeString(enciphered, kKey) != Plaintext()) {
    state.SkipWithError("the enciphered text does not decipher");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(morvesk::crypt::DecodeString(enciphered, kKey));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * enciphered.size()));
  state.counters["enciphered_MiB"] = static_cast<double>(enciphered.size()) / (1 << 20);
}
BENCHMARK(BM_DecodeString)->Unit(benchmark::kMillisecond);

}  // namespace
