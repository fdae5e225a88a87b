// The fast path of a report's opening check: its tiles read word by word
// (word_reader.hpp), with the same text and kind checks as the check pass.
// A report of 15 M samples has 60 M small objects, and the message layer's
// calls for each were most of a view's opening time.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <cstdint>

#include <capnp/common.h>
#include <kj/common.h>

namespace zeb::package::internal {

struct ReportWordCheck {
  // Whether the report passes: the check pass over its root then passes
  // too, within the traversal allowance. False says nothing: the message
  // layer must look.
  bool passed = false;
  std::uint64_t counted_words = 0;  // what the check pass would be charged, at least
  std::uint64_t far_pointers = 0;
  std::uint64_t double_far_pointers = 0;
  // Whether every tile, sample, step and metadata entry read is no larger
  // than the compiled-in schema's: then none carries a newer writer's
  // fields, and a search for them need not look below the root (when passed).
  bool tiles_fit_schema = false;
};

// The report's header (through the message layer) and tiles checked on up to `threads` threads (each
// taking the next tile), against the allowance of a read of `words`.
// No exception leaves.
[[nodiscard]] ReportWordCheck check_report_words(kj::ArrayPtr<const capnp::word> words, unsigned threads) noexcept;

}  // namespace zeb::package::internal
