#include "publisher/aggregator/progress.h"

#include <cmath>

namespace morvesk::aggregator {
namespace {

std::string Rate(double perSecond) {
  char text[32];
  std::snprintf(text, sizeof text, perSecond < 10 ? "%.1f" : "%.0f", perSecond);
  return text;
}

std::string Duration(double seconds) {
  const auto whole = static_cast<long>(std::lround(seconds));
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%ld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld h %02ld min", whole / 3600, whole / 60 % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLine(Step step, std::size_t done, std::size_t total, std::size_t entries,
                         double seconds) {
  const bool fetching = step == Step::kFetching;
  std::string line = std::string(fetching ? "fetching: " : "checking: ") + std::to_string(done) +
                     "/" + std::to_string(total) + (fetching ? " sources, " : " streams");
  if (fetching) line += std::to_string(entries) + " entries";
  if (done == 0 || seconds <= 0) return line;
  // Sources differ too much in size for a rate of sources to mean much.
  line += ", " + Rate(static_cast<double>(fetching ? entries : done) / seconds) +
          (fetching ? " entries/s" : " streams/s");
  if (done >= total) return line + ", done in " + Duration(seconds);
  const double left = seconds / static_cast<double>(done) * static_cast<double>(total - done);
  return line + ", " + Duration(left) + " left";
}

void TerminalProgress::Begin(Step step, std::size_t total) {
  End();
  drawing_ = true;
  step_ = step;
  total_ = total;
  done_ = entries_ = 0;
  start_ = Clock::now();
  Draw();
}

void TerminalProgress::Advance(std::size_t entries) {
  if (!drawing_) return;
  ++done_;
  entries_ += entries;
  // A redraw per check would cost more than the check at a million streams.
  if (done_ < total_ && Clock::now() - drawn_ < std::chrono::milliseconds(100)) return;
  Draw();
}

void TerminalProgress::End() {
  if (!drawing_) return;
  if (drawnDone_ != done_) Draw();
  std::fputc('\n', out_);
  std::fflush(out_);
  drawing_ = false;
  drawnWidth_ = 0;
}

void TerminalProgress::Draw() {
  drawn_ = Clock::now();
  const auto line = ProgressLine(step_, done_, total_, entries_,
                                 std::chrono::duration<double>(drawn_ - start_).count());
  // Blanks over what a longer line before left; the lines are ASCII.
  const auto blanks = drawnWidth_ > line.size() ? drawnWidth_ - line.size() : 0;
  std::fprintf(out_, "\r%s%s", line.c_str(), std::string(blanks, ' ').c_str());
  std::fflush(out_);
  drawnWidth_ = line.size();
  drawnDone_ = done_;
}

}  // namespace morvesk::aggregator
