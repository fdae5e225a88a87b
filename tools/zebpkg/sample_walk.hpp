// Walks over a report's samples for the profile commands that read every
// sample (the run's span, summary, pprof, heatmap): each sample's times come
// unwrapped, with the message layer's reader of the sample for whatever else
// a job reads, so that a job fetches only the fields it uses (a view's
// element fetches them all), and the tiles are shared out between two
// threads, each reading through a reader of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include <capnp/serialize.h>

#include <zeb/package/raw.hpp>

#include "io.hpp"
#include "profile_summary.hpp"

namespace zebpkg {

struct SampleTimes {
  std::uint64_t start = 0;  // unwrapped
  std::uint64_t end = 0;
  zeb::package::wire::CycleSample::Reader sample;

  // Read only when asked: it is behind a pointer of its own, the step's.
  [[nodiscard]] zeb::package::ProfileStepKind kind() const {
    return static_cast<zeb::package::ProfileStepKind>(sample.getStep().getKind());
  }
};

// Calls visit(SampleTimes) for each sample of the report's tile at `index`,
// in order. The report was checked when its view opened, so the readers
// meet no fault unless its bytes changed since (Input::commit then fails).
template <class Visit>
void walk_sample_times(zeb::package::wire::Profile::Reader report, std::size_t index, Visit&& visit) {
  Unwrapped starts;
  for (const auto sample : report.getTiles()[static_cast<capnp::uint>(index)].getSamples()) {
    const std::uint32_t start_cycle = sample.getStartCycle();
    const std::uint64_t start = starts.next(start_cycle);
    visit(SampleTimes{.start = start,
                      .end = start + static_cast<std::uint32_t>(sample.getEndCycle() - start_cycle),
                      .sample = sample});
  }
}

// A reader of the report for each of share_out()'s workers.
class WorkerReaders {
 public:
  explicit WorkerReaders(const zeb::package::ProfileReportView& report)
      : first_(zeb::package::raw_message(report), options()), second_(zeb::package::raw_message(report), options()) {}
  [[nodiscard]] zeb::package::wire::Profile::Reader root(int worker) {
    return (worker == 0 ? first_ : second_).getRoot<zeb::package::wire::Profile>();
  }

 private:
  // The view checked the message when it opened.
  static capnp::ReaderOptions options() { return {.traversalLimitInWords = kj::maxValue, .nestingLimit = 64}; }
  capnp::FlatArrayMessageReader first_, second_;
};

// Runs work(worker, unit) for every unit below `units`, on this thread
// (worker 0) and one more (worker 1), each unit once; a unit's work is
// never split. What one worker throws is thrown here once both have stopped
// (as "changed while being read" when an input changed under us).
template <class Work>
void share_out(std::size_t units, const Work& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr thrown;
  std::mutex thrown_mutex;
  const auto run = [&](int worker) noexcept {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t unit = next.fetch_add(1, std::memory_order_relaxed);
        if (unit >= units) return;
        work(worker, unit);
      }
    } catch (...) {
      stop.store(true);
      const std::lock_guard lock(thrown_mutex);
      if (!thrown) thrown = std::current_exception();
    }
  };
  std::thread helper;
  if (units > 1 && std::thread::hardware_concurrency() > 1) {
    try {
      helper = std::thread(run, 1);
    } catch (const std::system_error&) {
      // No second thread: this one does it all.
    }
  }
  run(0);
  if (helper.joinable()) helper.join();
  if (thrown) {
    check_inputs_unchanged();
    std::rethrow_exception(thrown);
  }
}

}  // namespace zebpkg
