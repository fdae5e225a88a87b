// The replaced global operator new behind FailingAllocation: malloc, unless
// this thread's failing_allowance is armed and spent.
#include "failing_allocation.hpp"

#include <cstdlib>
#include <new>

namespace {

struct FailingAllowance {
  bool armed = false;
  bool refused = false;
  std::size_t left = 0;      // allocations that succeed first
  std::size_t refusals = 0;  // then those that fail
};
thread_local FailingAllowance failing_allowance;

}  // namespace

namespace zeb::test {

FailingAllocation::FailingAllocation(std::size_t successes, std::size_t refusals) {
  failing_allowance = {.armed = true, .refused = false, .left = successes, .refusals = refusals};
}
FailingAllocation::~FailingAllocation() { failing_allowance.armed = false; }
bool FailingAllocation::refused() const { return failing_allowance.refused; }

}  // namespace zeb::test

void* operator new(std::size_t size) {
  if (failing_allowance.armed) {
    if (failing_allowance.left != 0) {
      --failing_allowance.left;
    } else if (failing_allowance.refusals != 0) {
      --failing_allowance.refusals;
      failing_allowance.refused = true;
      throw std::bad_alloc();
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
