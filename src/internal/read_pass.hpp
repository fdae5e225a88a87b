// The two passes of a reader over a message. Building converts every record;
// checking touches exactly the same pointers in the same order and runs the
// same text and kind checks, keeping nothing: a view opens with it, so that
// it fails exactly where (and with exactly the error that) a read would.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <string>

#include <capnp/blob.h>

#include <zeb/package/error.hpp>

#include "internal/wire_text.hpp"

namespace zeb::package::internal {

enum class ReadPass { Build, Check };

// A text field: its string when building; when checking, only the UTF-8
// verdict (nothing is allocated, and ASCII, which most names are, is passed
// without the full decoder).
template <ReadPass Pass>
[[nodiscard, gnu::always_inline]] inline auto read_text(capnp::Text::Reader text) {
  if constexpr (Pass == ReadPass::Build) {
    return decode_text(text);
  } else {
    const std::string_view bytes(text.begin(), text.size());
    Result<void> verdict;
    if (!is_ascii(bytes)) {
      if (auto error = find_utf8_error(bytes)) verdict = std::unexpected(PackageError{*error});
    }
    return verdict;
  }
}

}  // namespace zeb::package::internal
