// Independent jobs shared out on a few threads: for the work after a walk
// (each job writes only its own result, so the order they run in does not
// show).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zeb::profile {

// job(j) for every j below `count`, on up to `threads` threads (this one
// among them; fewer where no more are to be had). What a job throws is
// thrown here once every thread has stopped; the jobs not yet begun are not.
template <class Job>
void run_jobs(std::size_t count, unsigned threads, const Job& job) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr thrown;
  std::mutex thrown_mutex;
  const auto work = [&]() noexcept {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t j = next.fetch_add(1, std::memory_order_relaxed);
        if (j >= count) return;
        job(j);
      }
    } catch (...) {
      stop.store(true);
      const std::lock_guard lock(thrown_mutex);
      if (!thrown) thrown = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min<std::size_t>(threads, count);
  try {
    helpers.reserve(wanted > 0 ? wanted - 1 : 0);
    while (helpers.size() + 1 < wanted) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // no more threads to be had: those started and this one do the work
  } catch (const std::bad_alloc&) {
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace zeb::profile
