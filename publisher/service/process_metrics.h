// The standard process_* figures that Prometheus client libraries export,
// read from /proc/self on each scrape (prometheus-cpp reads none on Linux):
// CPU seconds, resident and virtual memory, start time, open and most
// file descriptors.
//
// Failures: a figure that cannot be read is left out; the others stay.
#pragma once

#include <prometheus/metric_family.h>

#include <optional>
#include <string_view>
#include <vector>

namespace morvesk::service {

struct ProcessFigures {
  std::optional<double> cpuSeconds;  // user and system time
  std::optional<double> residentBytes;
  std::optional<double> virtualBytes;
  std::optional<double> startTimeSeconds;  // since the Unix epoch
  std::optional<double> openFds;
  std::optional<double> maxFds;  // the soft limit; +Inf when unlimited
};

// What the kernel's clock and memory units are, to read /proc's figures with.
struct ProcUnits {
  double ticksPerSecond = 100;  // sysconf(_SC_CLK_TCK)
  double pageBytes = 4096;      // sysconf(_SC_PAGESIZE)
  double bootTimeSeconds = 0;   // /proc/stat's "btime"
};

// Fills the CPU, memory and start figures from the text of /proc/PID/stat;
// leaves them unset when the text is not of that form. The command name in
// it may hold blanks and parentheses.
void ParseProcStat(std::string_view text, const ProcUnits& units, ProcessFigures* figures);

// The boot time from the text of /proc/stat ("btime SECONDS").
std::optional<double> ParseBootTime(std::string_view procStat);

// The soft limit of "Max open files" from the text of /proc/PID/limits.
std::optional<double> ParseMaxOpenFiles(std::string_view limits);

// This process's figures now.
ProcessFigures ReadProcessFigures();

// The figures as metric families, named as the client guidelines name them.
std::vector<prometheus::MetricFamily> ProcessFamilies(const ProcessFigures& figures);

}  // namespace morvesk::service
