// Shared by the libFuzzer targets: invariant checks that stop the run with a
// readable reason, and a scratch folder of the fuzzing process's own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace morvesk::fuzz {

// A broken invariant is a finding: abort so libFuzzer keeps the input.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// A fresh folder for this process, made once; several fuzzers may run at once.
inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvesk-fuzz-XXXXXX").string();
    Require(mkdtemp(pattern.data()) != nullptr, "scratch folder can be made");
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(ScratchDir(), error);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// Removes everything inside dir, leaving dir itself.
inline void EmptyDir(const std::filesystem::path& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace morvesk::fuzz
