// Text that may come from hostile input: checking it is UTF-8, and showing
// it without letting a control byte reach a terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <zeb/package/error.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

// The first decoding failure of `text`, or nothing when all of it is valid
// UTF-8. Overlong forms, surrogates (U+D800..U+DFFF) and code points above
// U+10FFFF are invalid; `error_len` is empty when the text ends inside a
// sequence that could still have become valid.
[[nodiscard]] std::optional<PackageError::Utf8> find_utf8_error(std::string_view text);

// Length of the valid sequence starting at text[0], or 0 when it is invalid
// or incomplete (text must not be empty).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text);

// `text` with every control character (C0, DEL, C1) escaped and bytes that
// are not valid UTF-8 shown as `\xNN`. The result never holds a raw control
// byte or NUL; printable text, quotes and backslashes stay as they are.
[[nodiscard]] std::string escape_controls(std::string_view text);

// `text` in double quotes, escaped as escape_controls() does and with
// backslashes and double quotes escaped too, so that it reads back unambiguously.
[[nodiscard]] std::string quote_text(std::string_view text);

}  // namespace zeb::package
#pragma GCC visibility pop
