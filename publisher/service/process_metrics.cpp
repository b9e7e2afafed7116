#include "publisher/service/process_metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "common/util/readfile.h"
#include "publisher/service/metric_families.h"

namespace morvesk::service {
namespace {

// Fields of /proc/PID/stat counted from the one after the command name
// (field 3, the state): proc(5) numbers them from 1.
constexpr std::size_t kUserTicks = 14 - 3;
constexpr std::size_t kSystemTicks = 15 - 3;
constexpr std::size_t kStartTicks = 22 - 3;
constexpr std::size_t kVirtualBytes = 23 - 3;
constexpr std::size_t kResidentPages = 24 - 3;

// /proc's texts are a few KiB at most.
constexpr std::uint64_t kMaxProcBytes = 64 * 1024;

std::optional<double> Number(std::string_view text) {
  double value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t at = text.find_first_not_of(" \t\n");
  while (at != std::string_view::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
    fields.push_back(text.substr(at, end - at));
    at = text.find_first_not_of(" \t\n", end);
  }
  return fields;
}

// The first word after prefix on the line of text that starts with it.
std::optional<std::string_view> FirstWordAfter(std::string_view text, std::string_view prefix) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with(prefix)) {
      const std::vector<std::string_view> words = Fields(line.substr(prefix.size()));
      if (words.empty()) return std::nullopt;
      return words.front();
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> ReadProc(const char* file) {
  std::string text;
  readfile::ReadFailure failure{};
  if (!readfile::ReadFileCapped(file, kMaxProcBytes, &text, &failure)) return std::nullopt;
  return text;
}

// The entries of /proc/self/fd, the descriptor reading it included, as
// other clients count them.
std::optional<double> OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  double count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

ProcUnits ThisMachinesUnits() {
  ProcUnits units;
  units.ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  units.pageBytes = static_cast<double>(::sysconf(_SC_PAGESIZE));
  const auto procStat = ReadProc("/proc/stat");
  units.bootTimeSeconds = procStat ? ParseBootTime(*procStat).value_or(0) : 0;
  return units;
}

void AddFigure(std::vector<prometheus::MetricFamily>* families, const std::optional<double>& value,
               const char* name, const char* help,
               prometheus::MetricType type = prometheus::MetricType::Gauge) {
  if (value) families->push_back(OneSampleFamily(name, help, type, *value));
}

}  // namespace

void ParseProcStat(std::string_view text, const ProcUnits& units, ProcessFigures* figures) {
  // The command name is in parentheses and may hold both: the last ")" ends it.
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string_view::npos) return;
  const std::vector<std::string_view> fields = Fields(text.substr(nameEnd + 1));
  if (fields.size() <= kResidentPages) return;
  const auto user = Number(fields[kUserTicks]);
  const auto system = Number(fields[kSystemTicks]);
  const auto start = Number(fields[kStartTicks]);
  const auto pages = Number(fields[kResidentPages]);
  if (user && system) figures->cpuSeconds = (*user + *system) / units.ticksPerSecond;
  if (start && units.bootTimeSeconds > 0) {
    figures->startTimeSeconds = units.bootTimeSeconds + *start / units.ticksPerSecond;
  }
  figures->virtualBytes = Number(fields[kVirtualBytes]);
  if (pages) figures->residentBytes = *pages * units.pageBytes;
}

std::optional<double> ParseBootTime(std::string_view procStat) {
  const auto word = FirstWordAfter(procStat, "btime ");
  return word ? Number(*word) : std::nullopt;
}

std::optional<double> ParseMaxOpenFiles(std::string_view limits) {
  const auto soft = FirstWordAfter(limits, "Max open files ");
  if (soft == "unlimited") return std::numeric_limits<double>::infinity();
  return soft ? Number(*soft) : std::nullopt;
}

ProcessFigures ReadProcessFigures() {
  ProcessFigures figures;
  if (const auto stat = ReadProc("/proc/self/stat")) {
    ParseProcStat(*stat, ThisMachinesUnits(), &figures);
  }
  if (const auto limits = ReadProc("/proc/self/limits")) {
    figures.maxFds = ParseMaxOpenFiles(*limits);
  }
  figures.openFds = OpenDescriptors();
  return figures;
}

std::vector<prometheus::MetricFamily> ProcessFamilies(const ProcessFigures& figures) {
  std::vector<prometheus::MetricFamily> families;
  AddFigure(&families, figures.cpuSeconds, "process_cpu_seconds_total",
            "Total user and system CPU time spent in seconds.", prometheus::MetricType::Counter);
  AddFigure(&families, figures.openFds, "process_open_fds", "Number of open file descriptors.");
  AddFigure(&families, figures.maxFds, "process_max_fds",
            "Maximum number of open file descriptors.");
  AddFigure(&families, figures.virtualBytes, "process_virtual_memory_bytes",
            "Virtual memory size in bytes.");
  AddFigure(&families, figures.residentBytes, "process_resident_memory_bytes",
            "Resident memory size in bytes.");
  AddFigure(&families, figures.startTimeSeconds, "process_start_time_seconds",
            "Start time of the process since unix epoch in seconds.");
  return families;
}

}  // namespace morvesk::service
