// How files and outside text are named in messages: "-" becomes "<stdin>"
// or "<stdout>", and control bytes are escaped for the terminal.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

namespace zebpkg {

[[nodiscard]] std::string input_name(const std::string& path);
[[nodiscard]] std::string output_name(const std::string& path);

// A file name or any outside text made safe for a terminal.
[[nodiscard]] std::string shown(std::string_view text);

// Words as a message lists choices: "a", "a or b", "a, b or c".
template <class Words, class Name>
[[nodiscard]] std::string listed_or(const Words& words, Name name) {
  std::string list;
  std::size_t i = 0;
  for (const auto& word : words) {
    if (i != 0) list += i + 1 == std::size(words) ? " or " : ", ";
    list += name(word);
    ++i;
  }
  return list;
}

}  // namespace zebpkg
