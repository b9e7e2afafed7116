#include "publisher/aggregator/checks/probe_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/util/failure.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
using failure::Fail;
namespace {

constexpr char kHeader[] = "morvesk stream checks 1";

// "<dead runs> <runs without alive> <published 0/1> <address>": the address
// is the rest of the line, since players take addresses with blanks inside;
// it holds no line end.
bool ReadRecord(const std::string& line, ProbeState* state) {
  std::istringstream in(line);
  AddressRecord record;
  int published = 0;
  std::string address;
  if (!(in >> record.deadRuns >> record.runsWithoutAlive >> published) || in.get() != ' ' ||
      !std::getline(in, address) || address.empty()) {
    return false;
  }
  record.published = published == 1;
  (*state)[std::move(address)] = record;
  return true;
}

// Readable by the publisher's group only, as checks.jsonl: it names every stream.
bool WriteAll(const fs::path& file, const ProbeState& state) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  std::unique_ptr<FILE, decltype(&std::fclose)> out(fdopen(fd, "wb"), std::fclose);
  if (!out) {
    close(fd);
    return false;
  }
  if (fchmod(fd, 0640) != 0) return false;
  bool ok = std::fprintf(out.get(), "%s\n", kHeader) > 0;
  for (const auto& [address, record] : state) {
    ok = ok && std::fprintf(out.get(), "%d %d %d %s\n", record.deadRuns, record.runsWithoutAlive,
                            record.published ? 1 : 0, address.c_str()) > 0;
  }
  ok = ok && std::fflush(out.get()) == 0 && fsync(fileno(out.get())) == 0;
  return std::fclose(out.release()) == 0 && ok;
}

}  // namespace

LoadedState LoadProbeState(const fs::path& dir) {
  const auto file = dir / kProbeStateFile;
  std::ifstream in(file, std::ios::binary);
  if (!in) return {{}, "no earlier state in " + dir.string()};
  LoadedState loaded;
  std::string line;
  if (!std::getline(in, line) || line != kHeader) {
    return {{}, file.string() + " is not a state file"};
  }
  while (std::getline(in, line)) {
    if (!ReadRecord(line, &loaded.records)) return {{}, file.string() + " is damaged"};
  }
  if (in.bad()) return {{}, "cannot read " + file.string()};
  return loaded;
}

bool SaveProbeState(const fs::path& dir, const ProbeState& state, std::string* error) {
  std::error_code failure;
  fs::create_directories(dir, failure);
  const auto file = dir / kProbeStateFile;
  const auto temporary = dir / (std::string(kProbeStateFile) + ".new");
  if (WriteAll(temporary, state)) {
    fs::rename(temporary, file, failure);
    if (!failure) return true;
  }
  fs::remove(temporary, failure);
  return Fail(error, "cannot write the state file " + file.string());
}

}  // namespace morvesk::aggregator
