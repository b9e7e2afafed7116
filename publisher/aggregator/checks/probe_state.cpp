#include "publisher/aggregator/checks/probe_state.h"

#include <fstream>
#include <sstream>

#include "common/util/failure.h"
#include "publisher/aggregator/durable_file.h"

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

std::string RecordLine(const std::string& address, const AddressRecord& record) {
  return std::to_string(record.deadRuns) + " " + std::to_string(record.runsWithoutAlive) + " " +
         (record.published ? "1 " : "0 ") + address + "\n";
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

// Readable by the publisher's group only, as checks.jsonl: it names every stream.
bool SaveProbeState(const fs::path& dir, const ProbeState& state, std::string* error) {
  std::error_code failure;
  fs::create_directories(dir, failure);
  if (failure) return Fail(error, "cannot create " + dir.string() + ": " + failure.message());
  return WriteFileDurably(
      dir / kProbeStateFile,
      [&state](FileWriter& out) {
        bool written = out.Put(std::string(kHeader) + "\n");
        for (const auto& [address, record] : state) {
          written = written && out.Put(RecordLine(address, record));
        }
        return written;
      },
      kPrivateFileMode, error);
}

}  // namespace morvesk::aggregator
