// Two stages over a numbered sequence of items: a second thread makes them
// in order, at most `ahead` of the consumer, while this thread consumes
// them in order. Serial where there is one core or no thread to be had.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "io.hpp"

namespace zebpkg {

// make(worker, index) -> Item runs for each index below `count` (worker 1 on
// the second thread, 0 when serial); consume(Item&&) runs here, in order.
// What either throws is thrown here once the second thread has stopped (as
// "changed while being read" when an input changed under us).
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
  std::thread producer;
  if (count > 1 && std::thread::hardware_concurrency() > 1) {
    try {
      producer = std::thread(produce);
    } catch (const std::system_error&) {
      // No second thread: this one does both.
    }
  }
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
      if (ready.empty()) {
        check_inputs_unchanged();
        std::rethrow_exception(thrown);
      }
      Item front = std::move(ready.front());
      ready.pop_front();
      changed.notify_all();
      return front;
    }();
    consume(std::move(item));
  }
}

}  // namespace zebpkg
