#include "publisher/aggregator/glance/class_chart.h"

#include <algorithm>
#include <cstddef>

#include "publisher/aggregator/checks/stream_class.h"
#include "publisher/aggregator/glance/page_text.h"

namespace morvesk::aggregator {
namespace {

constexpr int kLeft = 64, kRight = 32, kTop = 10, kBottom = 28, kPlotHeight = 200;
constexpr int kTicks = 4;

struct Layout {
  int slot = 0;  // width of one run's place
  std::size_t labelEvery = 1;
  std::size_t top = 1;  // the value at the top of the plot
};

std::size_t Total(const CheckCounts& checks) {
  std::size_t total = 0;
  for (const auto& [name, count] : checks.classes) total += count;
  return total;
}

// The smallest 1, 2, 2.5 or 5 times a power of ten that is at least value
// (2.5 only where it is a whole number).
std::size_t NiceStep(std::size_t value) {
  for (std::size_t power = 1;; power *= 10) {
    for (const std::size_t step : {power, 2 * power, power * 5 / 2, 5 * power}) {
      if (step >= value) return step;
    }
  }
}

Layout LayOut(const std::vector<RunRecord>& runs) {
  Layout layout;
  const auto slots = static_cast<int>(std::max<std::size_t>(runs.size(), 1));
  layout.slot = std::clamp(720 / slots, 24, 60);
  // A brief time is about 60 pixels wide.
  layout.labelEvery = static_cast<std::size_t>((70 + layout.slot - 1) / layout.slot);
  std::size_t most = 0;
  for (const auto& run : runs) most = std::max(most, run.checks ? Total(*run.checks) : 0);
  layout.top = kTicks * NiceStep((most + kTicks - 1) / kTicks);
  return layout;
}

int Height(std::size_t count, std::size_t top) {
  return static_cast<int>(static_cast<double>(count) / static_cast<double>(top) * kPlotHeight +
                          0.5);
}

std::string Grid(const Layout& layout, int width) {
  std::string svg;
  for (int tick = 0; tick <= kTicks; ++tick) {
    const auto value = layout.top / kTicks * static_cast<std::size_t>(tick);
    const int y = kTop + kPlotHeight - Height(value, layout.top);
    svg += "<line class=\"grid\" x1=\"" + std::to_string(kLeft) + "\" x2=\"" +
           std::to_string(width - kRight) + "\" y1=\"" + std::to_string(y) + "\" y2=\"" +
           std::to_string(y) + "\"/><text class=\"tick\" x=\"" + std::to_string(kLeft - 6) +
           "\" y=\"" + std::to_string(y + 4) + "\">" + Count(value) + "</text>";
  }
  return svg;
}

std::string Bar(const RunRecord& run, int x, const Layout& layout) {
  std::string svg;
  // Each segment ends where the running total does, so roundings do not add up.
  std::size_t below = 0;
  for (const auto streamClass : kStreamClasses) {
    const std::string name = ClassName(streamClass);
    const auto found = run.checks->classes.find(name);
    const auto count = found == run.checks->classes.end() ? 0 : found->second;
    if (count == 0) continue;
    const int bottom = kTop + kPlotHeight - Height(below, layout.top);
    below += count;
    const int top = kTop + kPlotHeight - Height(below, layout.top);
    svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
           std::to_string(layout.slot * 2 / 3) + "\" height=\"" + std::to_string(bottom - top) +
           "\" fill=\"" + ClassColour(name) + "\"><title>" + Escaped(LocalTime(run.startedAt)) +
           ": " + name + " " + Count(count) + "</title></rect>";
  }
  return svg;
}

}  // namespace

const char* ClassColour(const std::string& className) {
  static const std::pair<StreamClass, const char*> kColours[] = {
      {StreamClass::kAlive, "#2e7d32"},       {StreamClass::kDead, "#c62828"},
      {StreamClass::kBlocked, "#6a1b9a"},     {StreamClass::kTransient, "#ef6c00"},
      {StreamClass::kCertificate, "#f9a825"}, {StreamClass::kUnchecked, "#90a4ae"}};
  for (const auto& [streamClass, colour] : kColours) {
    if (className == ClassName(streamClass)) return colour;
  }
  return "#000000";
}

std::string ClassChartSvg(const std::vector<RunRecord>& runs) {
  const auto layout = LayOut(runs);
  const int width = kLeft + layout.slot * static_cast<int>(runs.size()) + kRight;
  const int height = kTop + kPlotHeight + kBottom;
  std::string svg = "<svg class=\"chart\" width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(height) +
                    "\" role=\"img\" aria-label=\"Streams by class over the last " +
                    Count(runs.size()) + " runs\">" + Grid(layout, width);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int x = kLeft + layout.slot * static_cast<int>(i) + layout.slot / 6;
    if (runs[i].checks) svg += Bar(runs[i], x, layout);
    // Counted from the newest, which is always named.
    if ((runs.size() - 1 - i) % layout.labelEvery != 0) continue;
    svg += "<text class=\"when\" x=\"" + std::to_string(x + layout.slot / 3) + "\" y=\"" +
           std::to_string(kTop + kPlotHeight + 18) + "\">" + Escaped(BriefTime(runs[i].startedAt)) +
           "</text>";
  }
  return svg + "</svg>";
}

}  // namespace morvesk::aggregator
