// Memory that runs out on demand, for tests of what a function does when an
// allocation fails: while a FailingAllocation lives, this thread's first
// `successes` allocations through operator new succeed, the next `refusals`
// (every one, unless told) throw std::bad_alloc, and any after them succeed. The replaced operator new lives in
// failing_allocation.cpp, which a test executable compiles in to use this.
#pragma once

#include <cstddef>

namespace zeb::test {

class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t successes, std::size_t refusals = static_cast<std::size_t>(-1));
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // Whether an allocation has been refused.
  [[nodiscard]] bool refused() const;
};

}  // namespace zeb::test
