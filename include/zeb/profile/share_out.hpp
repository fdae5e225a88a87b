// Units of work shared out on a few threads, each thread taking the next
// unit until none is left: the one loop of a walk's passes and of the work
// after them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#pragma GCC visibility push(default)
namespace zeb::profile::detail {

// work(state, unit) for every unit below `units`, on up to `threads`
// threads (this one among them; fewer where no more are to be had), each
// with a state that begin() makes on that thread (a reader of the message,
// say). What begin or work throws is thrown here once every thread has
// stopped; the units not yet begun are not.
template <class Begin, class Work>
void share_out(std::size_t units, unsigned threads, const Begin& begin, const Work& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr thrown;
  std::mutex thrown_mutex;
  const auto run_worker = [&]() noexcept {
    try {
      auto state = begin();
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t unit = next.fetch_add(1, std::memory_order_relaxed);
        if (unit >= units) return;
        work(state, unit);
      }
    } catch (...) {
      stop.store(true);
      const std::lock_guard lock(thrown_mutex);
      if (!thrown) thrown = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  // Reserved first: a vector that grew while threads ran would, failing,
  // destroy them joinable.
  const std::size_t wanted = std::min<std::size_t>(threads, units) - (units == 0 ? 0 : 1);
  helpers.reserve(wanted);
  for (std::size_t t = 0; t < wanted; ++t) {
    try {
      helpers.emplace_back(run_worker);
    } catch (const std::system_error&) {
      break;  // fewer threads: the others take the units
    }
  }
  run_worker();
  for (std::thread& helper : helpers) helper.join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace zeb::profile::detail
#pragma GCC visibility pop
