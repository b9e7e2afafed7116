// Running a program the way a user at a console would, but through pipes:
// scripted input, captured output, exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvesk::test {

struct ProgramResult {
  std::string out;        // everything written to standard output, raw bytes
  std::string err;        // everything written to standard error, raw bytes
  int status = -1;        // exit status; -1 when it did not exit normally
  bool timedOut = false;  // killed after the time limit
};

// Runs program (a full path) with args in workDir. input is written to its
// standard input, which is then closed (end of input). After timeoutSeconds
// the program is killed with SIGKILL and timedOut is set; the limit only
// guards against a hung program, tests never judge speed by it. extraEnv
// holds "NAME=value" entries added to (or replacing) the environment.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, std::string_view input,
                         double timeoutSeconds = 60, const std::vector<std::string>& extraEnv = {});

}  // namespace morvesk::test
