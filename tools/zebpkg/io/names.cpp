/*
 * Builds the names that messages use, giving standard streams a bracketed label and escaping
 * control characters in outside text.
 */
#include "io/names.hpp"

#include <zeb/package/text.hpp>

namespace zebpkg {

std::string input_name(const std::string& path) { return path == "-" ? "<stdin>" : path; }

std::string output_name(const std::string& path) { return path == "-" ? "<stdout>" : path; }

std::string shown(std::string_view text) { return zeb::package::escape_controls(text); }

}  // namespace zebpkg
