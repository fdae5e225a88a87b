/*
 * Settles an output's format from its name and the --format choice: standard output takes the
 * choice or the fallback, a listed extension must agree with any choice, and an unlisted extension
 * passes only when a format was chosen.
 */
#include "cli/output_format.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "io/names.hpp"

namespace zebpkg {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string output_format(const std::string& output, const std::string& chosen, const FormatNames& names) {
  if (output == "-") return chosen.empty() ? std::string(names.fallback) : chosen;
  // Only the last path component counts, so the dot in "v1.2/out" is not taken for an extension.
  const std::string name = std::filesystem::path(output).filename().string();
  const std::string lowered = lower(name);
  for (const auto& [extension, format] : names.extensions) {
    // The name must be longer than the extension: a file called just ".svg" matches nothing here
    // and is treated below as having no extension.
    if (lowered.size() <= extension.size() || !lowered.ends_with(extension)) continue;
    if (!chosen.empty() && chosen != format) {
      usage_failure(fmt::format("--output: '{}' names a {} file, but --format is {}", shown(name), format, chosen));
    }
    return std::string(format);
  }
  const auto dot = name.rfind('.');
  if (!chosen.empty() || dot == std::string::npos || dot == 0) {
    return chosen.empty() ? std::string(names.fallback) : chosen;
  }
  usage_failure(fmt::format("--output: cannot write a '{}' file: name it {}, or choose the format with --format",
                            shown(name.substr(dot)),
                            listed_or(names.extensions, [](const auto& extension) { return extension.first; })));
}

}  // namespace zebpkg
