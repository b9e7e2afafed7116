// How far a run's long steps have come, for a person at a terminal: the run
// tells a Progress as each source is read and as each stream's check ends.
// Every call comes from the run's one thread. Nothing here fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace morvesk::aggregator {

enum class Step { kFetching, kChecking };

class Progress {
 public:
  virtual ~Progress() = default;
  // A step begins with total items: sources to read, or streams to check.
  virtual void Begin(Step step, std::size_t total) = 0;
  // One item ended; entries: the stream entries a source gave (0 for a check).
  virtual void Advance(std::size_t entries) = 0;
};

// "fetching: 3/8 sources, 150000 entries, 52000 entries/s, 2 s left" or
// "checking: 1234/10000 streams, 250 streams/s, 35 s left", for done of total
// items after seconds; the rate and the time left once there is a rate.
std::string ProgressLine(Step step, std::size_t done, std::size_t total, std::size_t entries,
                         double seconds);

// Draws ProgressLine over itself on one line of out (a terminal), at most
// ten times a second and whenever a step ends; each step's last state stays
// on a line of its own.
class TerminalProgress : public Progress {
 public:
  explicit TerminalProgress(std::FILE* out) : out_(out) {}
  ~TerminalProgress() override { End(); }

  void Begin(Step step, std::size_t total) override;
  void Advance(std::size_t entries) override;
  // Ends the step being drawn, so that what follows starts on a new line.
  void End();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw();

  std::FILE* out_;
  bool drawing_ = false;
  Step step_ = Step::kFetching;
  std::size_t total_ = 0, done_ = 0, entries_ = 0;
  std::size_t drawnWidth_ = 0, drawnDone_ = 0;  // of the line on the terminal
  Clock::time_point start_{}, drawn_{};
};

}  // namespace morvesk::aggregator
