// Work shared between this thread and a second one, two ways: units taken
// in any order, each once (share_out), or items made on the second thread
// and consumed here in order (ordered_pipeline). Both run serially where
// there is one core or no thread to be had, and both throw here what a
// worker threw, once the other thread has stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "io/input.hpp"

namespace zebpkg {

// A second thread running `body`, when `wanted` and there are two cores and
// a thread to be had; otherwise one that is not joinable.
template <class Body>
std::thread second_thread(bool wanted, Body&& body) {
  if (!wanted || std::thread::hardware_concurrency() < 2) return {};
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error&) {
    return {};
  }
}

// Throws what a worker threw: as "changed while being read" when an input
// changed under us (the likely cause of a fault in a checked message).
[[noreturn]] inline void rethrow_from_worker(const std::exception_ptr& thrown) {
  check_inputs_unchanged();
  std::rethrow_exception(thrown);
}

// Runs work(worker, unit) for every unit below `units`, on this thread
// (worker 0) and one more (worker 1), each unit once; a unit's work is
// never split. What one worker throws is thrown here once both have stopped
// (see rethrow_from_worker).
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
  std::thread helper = second_thread(units > 1, [&] { run(1); });
  run(0);
  if (helper.joinable()) helper.join();
  if (thrown) rethrow_from_worker(thrown);
}

// make(worker, index) -> Item runs for each index below `count` (worker 1 on
// the second thread, 0 when serial); consume(Item&&) runs here, in order.
// What either throws is thrown here once the second thread has stopped.
template <class Make, class Consume>
void ordered_pipeline(std::size_t count, std::size_t ahead, const Make& make, const Consume& consume) {
  using Item = decltype(make(0, std::size_t{0}));
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> ready;
  bool stop = false;
  std::exception_ptr thrown;
  const auto produce = [&]() noexcept {
    try {
      for (std::size_t index = 0; index < count; ++index) {
        Item item = make(1, index);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || ready.size() < ahead; });
        if (stop) return;
        ready.push_back(std::move(item));
        changed.notify_all();
      }
    } catch (...) {
      const std::lock_guard lock(mutex);
      thrown = std::current_exception();
      changed.notify_all();
    }
  };
  std::thread producer = second_thread(count > 1, produce);
  if (!producer.joinable()) {
    for (std::size_t index = 0; index < count; ++index) consume(make(0, index));
    return;
  }
  // Stops and joins the producer however this thread leaves.
  struct Joiner {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    std::thread& producer;
    ~Joiner() {
      {
        const std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      producer.join();
    }
  } joiner{mutex, changed, stop, producer};
  for (std::size_t index = 0; index < count; ++index) {
    Item item = [&] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !ready.empty() || thrown; });
      if (ready.empty()) rethrow_from_worker(thrown);
      Item front = std::move(ready.front());
      ready.pop_front();
      changed.notify_all();
      return front;
    }();
    consume(std::move(item));
  }
}

}  // namespace zebpkg
