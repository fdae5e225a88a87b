// An output's format from its name, for the commands that write more than
// one: the extension, matched without regard to case ("chip.SVG" is SVG).
// A name whose extension the command cannot write is a usage error rather
// than a file of another format under a misleading name.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zebpkg {

struct FormatNames {
  // Extensions (with their dot, lower case) and the format each asks for.
  std::vector<std::pair<std::string_view, std::string_view>> extensions = {};
  // The format of standard output and of a name without an extension.
  std::string_view fallback = {};
};

// The format to write `output` in: `chosen` (--format) when given, else the
// one its extension names. Raises a usage error (usage_failure) for
// an extension the command cannot write, or one that names another format
// than `chosen`.
[[nodiscard]] std::string output_format(const std::string& output, const std::string& chosen, const FormatNames& names);

}  // namespace zebpkg
