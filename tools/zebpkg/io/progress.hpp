// Progress of a long job on standard error: shown only when standard error
// is a terminal and --quiet is not given, and only once the job has run for
// a second (ZEBPKG_PROGRESS_AFTER seconds); redrawn at most ten times a
// second; the line is cleared when the job ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zebpkg {

// Decided once by main: a terminal on standard error and no --quiet.
void set_progress_shown(bool shown);

class Progress {
 public:
  // `total` bytes of work; 0 when the total is not known (bytes done are shown).
  Progress(std::string label, std::uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(std::uint64_t done);

 private:
  using Clock = std::chrono::steady_clock;
  std::string label_;
  std::uint64_t total_;
  Clock::time_point shown_from_;  // start plus the delay
  Clock::time_point drawn_at_{};
  bool drawn_ = false;
};

}  // namespace zebpkg
