// An input that must be a package or a report, in either spelling: the
// binary message, or zebpkg's JSON document of it, turned into the message
// in memory so that every command reads both.
#pragma once

#include <string>

#include "io/input.hpp"

namespace zebpkg {

// Opens `path` ("-": standard input) for `expect` (Expect::Package or
// Expect::Report). Anything else is left for require() to name.
[[nodiscard]] Input open_message(const std::string& path, Expect expect);
// The same for an input already open.
[[nodiscard]] Input as_message(Input input, Expect expect);

}  // namespace zebpkg
