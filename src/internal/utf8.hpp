// UTF-8 checking of the text fields that the readers copy out of a message.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <zeb/package/error.hpp>

namespace zeb::package::internal {

// The first decoding failure of `text`, or nothing when all of it is valid
// UTF-8. Overlong forms, surrogates (U+D800..U+DFFF) and code points above
// U+10FFFF are invalid; `error_len` is empty when the text ends inside a
// sequence that could still have become valid.
[[nodiscard]] std::optional<PackageError::Utf8> find_utf8_error(std::string_view text);

// Length of the valid sequence starting at text[0], or 0 when it is invalid
// or incomplete (text must not be empty).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text);

}  // namespace zeb::package::internal
