/*
 * Words a report's missing values for display: absent names, a zero clock, no samples.
 */
#include <zeb/package/shown.hpp>

#include <fmt/format.h>

namespace zeb::package {

std::string shown_name(std::string_view name, std::string_view what) {
  if (name.empty()) return fmt::format("(no {})", what);
  // Quotes a real name that reads like a placeholder, so that it differs from the unquoted text
  // for an empty name.
  if (name == "(no kernel)" || name == "(no operation)") return fmt::format("\"{}\"", name);
  return std::string(name);
}

std::string clock_text(std::uint64_t hz) { return hz == 0 ? "an unknown clock (0 Hz)" : fmt::format("{} Hz", hz); }

std::string_view compared_how(bool timed) {
  return timed ? "compared in time (us)" : "compared in cycles, which last differently";
}

std::string_view no_sample_text() {
  return "the report holds no sample, as a run that crashed before its first step leaves it";
}

}  // namespace zeb::package
