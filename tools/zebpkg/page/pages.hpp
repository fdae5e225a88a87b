// The pages `zebpkg report` writes: a package's, a run's, and two runs
// compared. Each renders the results the commands compute, through the
// same descriptions, into one self-contained HTML file.
#pragma once

#include <optional>
#include <string>

#include <zeb/package/view.hpp>

#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/output.hpp"

namespace zebpkg {

void write_package_page(const Input& input, const zeb::package::ApplicationView& package, Output& out);
// Package B against its baseline A: what grew in tile memory, as `sizes
// --diff A B` says, and both memory maps.
void write_package_comparison_page(const Input& input_a, const zeb::package::ApplicationView& a, const Input& input_b,
                                   const zeb::package::ApplicationView& b, Output& out);
void write_report_page(const Input& input, const zeb::package::ProfileReportView& report, Output& out);

struct ComparisonOptions {
  std::string by = "kernel";
  std::string measure = "auto";           // --in
  std::optional<double> fail_above = {};  // percent
};
// Baseline A against run B, as `profile diff A B`; exit 1 when a group grew
// beyond --fail-above (the page says so too).
[[nodiscard]] ExitStatus write_comparison_page(const Input& input_a, const zeb::package::ProfileReportView& a,
                                               const Input& input_b, const zeb::package::ProfileReportView& b,
                                               const ComparisonOptions& options, Output& out);

}  // namespace zebpkg
