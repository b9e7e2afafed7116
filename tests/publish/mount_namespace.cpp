#include "tests/publish/mount_namespace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace morvesk::test {
namespace fs = std::filesystem;

namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";
constexpr char kNsenter[] = "/usr/bin/nsenter";

std::string NamespaceOf(const std::string& process) {
  std::error_code error;
  return fs::read_symlink("/proc/" + process + "/ns/mnt", error).string();
}

}  // namespace

MountNamespace::MountNamespace() {
  const ProgramResult tried = RunProgram(kUnshare, {"-m", "true"}, ".", "", 10);
  if (tried.status != 0) {
    refusal_ = "unshare -m is not permitted here: " + tried.err;
    return;
  }
  std::vector<std::string> args = {kUnshare, "-m", "--propagation", "private", "sleep", "600"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&holder_, kUnshare, nullptr, nullptr, argv.data(), environ) != 0) {
    refusal_ = "cannot start unshare";
    return;
  }
  // The namespace is made, and its mounts private, before unshare starts sleep.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string holder = std::to_string(holder_);
  std::error_code error;
  while (fs::read_symlink("/proc/" + holder + "/exe", error).filename() != "sleep" ||
         NamespaceOf(holder) == NamespaceOf("self")) {
    if (std::chrono::steady_clock::now() > until) {
      refusal_ = "the namespace did not come up";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

MountNamespace::~MountNamespace() {
  if (holder_ <= 0) return;
  kill(holder_, SIGKILL);
  waitpid(holder_, nullptr, 0);
}

ProgramResult MountNamespace::Run(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& extraEnv) const {
  std::vector<std::string> inside = {"-t", std::to_string(holder_), "-m", "--", program};
  inside.insert(inside.end(), args.begin(), args.end());
  return RunProgram(kNsenter, inside, ".", "", 60, extraEnv);
}

bool MountNamespace::Mount(const std::vector<std::string>& args) const {
  const ProgramResult mounted = Run("/usr/bin/mount", args);
  EXPECT_EQ(mounted.status, 0) << mounted.err;
  return mounted.status == 0;
}

fs::path MountNamespace::Inside(const fs::path& path) const {
  return fs::path("/proc/" + std::to_string(holder_) + "/root") / path.relative_path();
}

}  // namespace morvesk::test
