// A private mount namespace for one test, so that it can mount a small tmpfs
// (a full disk) or turn a folder read-only without touching the machine's
// own mounts. A sleeping process holds the namespace; commands run in it
// through nsenter, and the test reads and writes its files through /proc.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace morvesk::test {

class MountNamespace {
 public:
  MountNamespace();
  ~MountNamespace();
  MountNamespace(const MountNamespace&) = delete;
  MountNamespace& operator=(const MountNamespace&) = delete;

  // Why there is no namespace (unshare is not permitted here, say); empty
  // when there is one.
  const std::string& Refusal() const { return refusal_; }

  // Runs program with args inside, as RunProgram does.
  ProgramResult Run(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv = {}) const;
  // Runs mount with args inside; false, after failing the test, when it fails.
  bool Mount(const std::vector<std::string>& args) const;

  // path as the processes inside see it.
  std::filesystem::path Inside(const std::filesystem::path& path) const;

 private:
  pid_t holder_ = -1;
  std::string refusal_;
};

}  // namespace morvesk::test
