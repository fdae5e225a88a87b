// Views of profile reports against the reader, as for packages. The fuzz
// build checks reports from a few words up on two threads, so many inputs
// that frame take the parallel opening check: how many did is printed at the
// end of a run, for the campaign's figures.
#include <cstdio>

#include "differential.hpp"
#include "fuzz_target.hpp"
#include "internal/parallel_check.hpp"

namespace {

#if defined(ZEB_PARALLEL_CHECK_WORDS) && defined(ZEB_COUNT_PARALLEL_CHECKS)
struct ParallelChecksAtExit {
  ~ParallelChecksAtExit() {
    std::fprintf(stderr, "parallel checks: %llu\n",
                 static_cast<unsigned long long>(zeb::package::internal::parallel_checks_run.load()));
  }
} parallel_checks_at_exit;
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zeb::fuzz::require(zeb::testing::report_view_disagreement({data, size}));
  return 0;
}
