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

// Puts `prefix` before the field path of a Utf8 error ("weights" before
// "[2].name"); other errors name no field.
inline void prefix_field(PackageError& error, std::string_view prefix) {
  auto* utf8 = std::get_if<PackageError::Utf8>(&error.value);
  if (utf8 == nullptr) return;
  const bool joined = !utf8->field.empty() && utf8->field.front() != '[';
  utf8->field = std::string(prefix) + (joined ? "." : "") + utf8->field;
}

// `result`, with the field that `name()` gives in front of a Utf8 error's
// path: the name is made only when there is an error.
template <class T, class Name>
[[nodiscard]] Result<T> in_field(Result<T> result, Name&& name) {
  if (!result) prefix_field(result.error(), name());
  return result;
}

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
