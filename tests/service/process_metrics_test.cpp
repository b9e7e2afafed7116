// Reading the process figures out of /proc's texts, odd command names included.
#include "publisher/service/process_metrics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvesk::service {
namespace {

// Fields 14 and 15 (user and system ticks) 250 and 50, 22 (start) 151821,
// 23 (virtual bytes) 6189056, 24 (resident pages) 418.
constexpr char kStatTail[] =
    " R 28095 28095 16186 0 -1 4194304 102 0 0 0 250 50 0 0 20 0 1 0 151821 6189056 418 "
    "18446744073709551615 94829822480384 94829822500265 140734598543600 0 0 0 0 0 0 0 0 0 17 4 0 "
    "0 0 0 0\n";

TEST(ParseProcStatTest, ReadsTheFiguresAfterTheCommandNameWhateverItHolds) {
  const ProcUnits units{100, 4096, 1799112243};
  for (const char* name : {"(morvesk-servic)", "(a) b (c)", "( )", "())"}) {
    ProcessFigures figures;
    ParseProcStat(std::string("28097 ") + name + kStatTail, units, &figures);
    EXPECT_EQ(figures.cpuSeconds, 3.0) << name;
    EXPECT_EQ(figures.startTimeSeconds, 1799112243 + 1518.21) << name;
    EXPECT_EQ(figures.virtualBytes, 6189056) << name;
    EXPECT_EQ(figures.residentBytes, 418.0 * 4096) << name;
  }
}

TEST(ParseProcStatTest, LeavesOutWhatTheTextDoesNotHold) {
  const ProcUnits units{100, 4096, 1799112243};
  for (const std::string& text :
       {std::string("28097 cat R 1 2 3"), std::string("28097 (cat) R 1 2 3 4 5"), std::string()}) {
    ProcessFigures figures;
    ParseProcStat(text, units, &figures);
    EXPECT_FALSE(figures.cpuSeconds || figures.startTimeSeconds || figures.virtualBytes ||
                 figures.residentBytes)
        << text;
  }
  ProcessFigures noBootTime;
  ParseProcStat(std::string("1 (cat)") + kStatTail, ProcUnits{100, 4096, 0}, &noBootTime);
  EXPECT_FALSE(noBootTime.startTimeSeconds) << "a start time needs the boot time";
  EXPECT_EQ(noBootTime.cpuSeconds, 3.0);
}

TEST(ParseProcTextsTest, ReadsTheBootTimeAndTheSoftLimitOfOpenFiles) {
  EXPECT_EQ(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1799112243\nprocesses 9\n"), 1799112243);
  EXPECT_FALSE(ParseBootTime("cpu  1 2 3\nprocesses 9\n"));
  const char* limits =
      "Limit                     Soft Limit           Hard Limit           Units     \n"
      "Max processes             127431               127431               processes \n"
      "Max open files            1024                 1048576              files     \n";
  EXPECT_EQ(ParseMaxOpenFiles(limits), 1024);
  EXPECT_EQ(ParseMaxOpenFiles("Max open files            unlimited            unlimited files\n"),
            INFINITY);
  EXPECT_FALSE(ParseMaxOpenFiles("Max processes             127431 127431 processes\n"));
}

TEST(ProcessFamiliesTest, NamesTheFiguresAsTheClientGuidelinesDo) {
  ProcessFigures figures;
  figures.cpuSeconds = 1.5;
  figures.openFds = 7;
  const auto families = ProcessFamilies(figures);
  ASSERT_EQ(families.size(), 2u) << "a figure not read is left out";
  EXPECT_EQ(families[0].name, "process_cpu_seconds_total");
  EXPECT_EQ(families[0].type, prometheus::MetricType::Counter);
  EXPECT_EQ(families[0].metric.at(0).counter.value, 1.5);
  EXPECT_EQ(families[1].name, "process_open_fds");
  EXPECT_EQ(families[1].metric.at(0).gauge.value, 7);
  ProcessFigures all = figures;
  all.maxFds = 1024;
  all.virtualBytes = all.residentBytes = all.startTimeSeconds = 1;
  std::vector<std::string> names;
  for (const auto& family : ProcessFamilies(all)) names.push_back(family.name);
  EXPECT_EQ(names, (std::vector<std::string>{"process_cpu_seconds_total", "process_open_fds",
                                             "process_max_fds", "process_virtual_memory_bytes",
                                             "process_resident_memory_bytes",
                                             "process_start_time_seconds"}));
}

}  // namespace
}  // namespace morvesk::service
