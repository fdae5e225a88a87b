/*
 * Rewrites one status line in place on standard error while a Progress object lives. Each update
 * reads the flag behind set_progress_shown, so that call has to come before the updates it should
 * affect. The constructor fixes the earliest time of drawing, and the destructor wipes the line
 * only if something was drawn.
 */
#include "io/progress.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "io/names.hpp"

namespace zebpkg {
namespace {

bool progress_shown = false;

std::chrono::steady_clock::duration delay() {
  const char* text = std::getenv("ZEBPKG_PROGRESS_AFTER");
  // strtod gives 0 for text that is not a number, so such a setting shows progress at once.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(text != nullptr ? std::strtod(text, nullptr) : 1.0));
}

}  // namespace

void set_progress_shown(bool shown) { progress_shown = shown; }

Progress::Progress(std::string label, std::uint64_t total)
    : label_(shown(label)), total_(total), shown_from_(Clock::now() + delay()) {}

Progress::~Progress() {
  if (drawn_) std::fputs("\r\033[K", stderr);
}

void Progress::update(std::uint64_t done) {
  if (!progress_shown) return;
  const auto now = Clock::now();
  if (now < shown_from_ || (drawn_ && now - drawn_at_ < std::chrono::milliseconds(100))) return;
  constexpr double mib = 1024.0 * 1024.0;
  if (total_ != 0) {
    // Held at 99, so the line never claims completion; clearing it marks the end.
    const std::uint64_t percent = std::min<std::uint64_t>(99, done * 100 / total_);
    fmt::print(stderr, "\rzebpkg: {}: {}% ({:.0f} of {:.0f} MiB)\033[K", label_, percent,
               static_cast<double>(done) / mib, static_cast<double>(total_) / mib);
  } else {
    fmt::print(stderr, "\rzebpkg: {}: {:.0f} MiB\033[K", label_, static_cast<double>(done) / mib);
  }
  std::fflush(stderr);
  drawn_ = true;
  drawn_at_ = now;
}

}  // namespace zebpkg
