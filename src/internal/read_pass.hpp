// The two passes of a reader over a message. Building converts every record;
// checking touches exactly the same pointers in the same order and runs the
// same text and kind checks, keeping nothing: a view opens with it, so that
// it fails exactly where (and with exactly the error that) a read would.
#pragma once

#include <string>

#include <capnp/blob.h>

#include <zeb/package/error.hpp>

#include "internal/wire_text.hpp"

namespace zeb::package::internal {

enum class ReadPass { Build, Check };

// A text field: its string when building; when checking, only the UTF-8
// verdict (an empty string, which allocates nothing).
template <ReadPass Pass>
[[nodiscard]] Result<std::string> read_text(capnp::Text::Reader text) {
  if constexpr (Pass == ReadPass::Build) {
    return decode_text(text);
  } else {
    if (auto error = find_utf8_error(std::string_view(text.begin(), text.size()))) {
      return std::unexpected(PackageError{*error});
    }
    return std::string();
  }
}

}  // namespace zeb::package::internal
