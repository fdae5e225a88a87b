// Safe display of text that may come from hostile input.
#pragma once

#include <string>
#include <string_view>

namespace zeb::package::internal {

// `text` with every control character (C0, DEL, C1) escaped and bytes that
// are not valid UTF-8 shown as \xNN. The result never holds a raw control
// byte or NUL; printable text, quotes and backslashes stay as they are.
[[nodiscard]] std::string escape_controls(std::string_view text);

// `text` in double quotes, escaped as escape_controls() does and with
// backslashes and double quotes escaped too, so that it reads back unambiguously.
[[nodiscard]] std::string quote_text(std::string_view text);

}  // namespace zeb::package::internal
