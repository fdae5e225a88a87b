// How zebpkg and the Python module show a run's names and clocks to people:
// one set of words, so that a table, a warning and a gate of either say the
// same of the same report. Machine forms (CSV, JSON) keep the values as
// they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#pragma GCC visibility push(default)
namespace zeb::package {

// A kernel or operation name: an empty one as "(no kernel)" or "(no
// operation)" (`what` is "kernel" or "operation"), and a name spelled like
// one of those in quotes, so that the two never merge.
[[nodiscard]] std::string shown_name(std::string_view name, std::string_view what);

// "500000000 Hz", or "an unknown clock (0 Hz)".
[[nodiscard]] std::string clock_text(std::uint64_t hz);

// How runs at different clocks were compared.
[[nodiscard]] std::string_view compared_how(bool timed);

// What a gate says of a report without a single sample.
[[nodiscard]] std::string_view no_sample_text();

}  // namespace zeb::package
#pragma GCC visibility pop
