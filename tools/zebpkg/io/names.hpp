// How files and outside text are named in messages: "-" becomes "<stdin>"
// or "<stdout>", and control bytes are escaped for the terminal.
#pragma once

#include <string>
#include <string_view>

namespace zebpkg {

[[nodiscard]] std::string input_name(const std::string& path);
[[nodiscard]] std::string output_name(const std::string& path);

// A file name or any outside text made safe for a terminal.
[[nodiscard]] std::string shown(std::string_view text);

}  // namespace zebpkg
