// The opening check of a large message on several threads: the elements of
// its one big list are shared out between them, each thread reading through
// a message reader of its own (a reader's traversal count is not for sharing).
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <capnp/serialize.h>

namespace zeb::package::internal {

// Messages below this size are checked on one thread: a thread's start
// costs more than their check. The fuzzing and ThreadSanitizer builds set
// it low (ZEB_PARALLEL_CHECK_WORDS), so that their small inputs take the
// parallel path too.
#ifdef ZEB_PARALLEL_CHECK_WORDS
inline constexpr std::size_t parallel_check_words = ZEB_PARALLEL_CHECK_WORDS;
// Those builds count the checks that ran on several threads (run_on_threads),
// so that a campaign can say how often it went there.
inline std::atomic<std::uint64_t> parallel_checks_run{0};
#else
inline constexpr std::size_t parallel_check_words = std::size_t{1} << 20;  // 8 MiB
#endif

// The cores this process may run on: its affinity mask (which taskset and
// job runners set), not the machine's count.
inline unsigned usable_cores() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&mask));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

// The threads a check may use when the caller allows `requested` (0: as many
// as the process may run on): never more than those cores, where each
// thread's share of the allowance would only shrink.
inline unsigned check_threads_for(unsigned requested) {
  const unsigned cores = usable_cores();
  return requested == 0 ? cores : std::min(requested, cores);
}

// Runs `work` (which must not throw) on this thread and on `threads - 1`
// more, and waits for them all. A thread that cannot start is left out:
// work that takes its items from a shared counter is still all done.
template <class Work>
void run_on_threads(unsigned threads, const Work& work) {
#ifdef ZEB_PARALLEL_CHECK_WORDS
  if (threads > 1) parallel_checks_run.fetch_add(1, std::memory_order_relaxed);
#endif
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(threads > 1 ? threads - 1 : 0);
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
  } catch (...) {
    // Fewer helpers.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

// Whether `passes` holds for every element of the list that `list_of` picks
// from the root, checked on this thread and `threads - 1` more. Each reader
// gets `options`; a caller that gives each thread its share of the allowance
// gets a "true" only where one reader over everything would also have
// passed. A false says nothing about which element failed or why: the caller
// checks in order for that. No exception leaves.
template <class Root, class ListOf, class Passes>
bool every_element_passes(kj::ArrayPtr<const capnp::word> words, const capnp::ReaderOptions& options, unsigned threads,
                          const ListOf& list_of, const Passes& passes) {
  std::atomic<std::uint32_t> next{0};
  std::atomic<bool> failed{false};
  run_on_threads(threads, [&]() noexcept {
    try {
      capnp::FlatArrayMessageReader reader(words, options);
      const auto list = list_of(reader.getRoot<Root>());
      const std::uint32_t size = list.size();
      while (!failed.load(std::memory_order_relaxed)) {
        const std::uint32_t index = next.fetch_add(1, std::memory_order_relaxed);
        if (index >= size) return;
        if (!passes(list[index])) failed.store(true, std::memory_order_relaxed);
      }
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
    }
  });
  return !failed.load();
}

}  // namespace zeb::package::internal
