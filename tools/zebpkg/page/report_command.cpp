// zebpkg report FILE -o page.html: one HTML page to share what a package
// holds or how a run went (--baseline A: a run against its baseline), that
// opens from disk in any browser with no network and no server.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "json/message_input.hpp"
#include "page/pages.hpp"
#include "profile/runs/diff_columns.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

struct ReportOptions {
  std::string file = {};
  std::string output = {};
  std::string baseline = {};
  std::string by = "kernel";
  std::string measure = "auto";
  std::optional<double> fail_above = {};
};

// Whether `text` starts with `{"format": "zebpkg.profile"` (white space
// aside), as zebpkg writes a report's JSON: its format first.
bool names_report_format(std::string_view text) {
  const auto skip_space = [&] { text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size())); };
  for (const std::string_view token : {"{", "\"format\"", ":", "\"zebpkg.profile\""}) {
    skip_space();
    if (!text.starts_with(token)) return false;
    text.remove_prefix(token.size());
  }
  return true;
}

// JSON text is a package or a report by the format it names first; the
// reader then holds it to that (a document that names it later is read as a
// package, and refused as one).
Expect expected_kind(const Input& input) {
  if (input.content().kind == zp::ContentKind::ProfileReport) return Expect::Report;
  const std::string_view text(reinterpret_cast<const char*>(input.bytes().data()), input.bytes().size());
  if (input.content().kind == zp::ContentKind::Json && names_report_format(text.substr(0, 4096))) {
    return Expect::Report;
  }
  return Expect::Package;
}

ExitStatus write_page(const ReportOptions& options, bool by_given, bool gated, bool measure_given) {
  // A name that says another format is a usage error, as for every command that writes files.
  const std::string name = std::filesystem::path(options.output).filename().string();
  const auto dot = name.rfind('.');
  if (options.output != "-" && dot != std::string::npos && dot != 0) {
    std::string extension = name.substr(dot);
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension != ".html" && extension != ".htm") {
      usage_failure(
          fmt::format("--output: a page is HTML, not a '{}' file: name it .html or .htm", shown(name.substr(dot))));
    }
  }
  Input input = Input::open(options.file);
  const Expect kind = expected_kind(input);
  if (options.baseline.empty()) {
    if (by_given || gated || measure_given) usage_failure("--by, --fail-above and --in go with --baseline");
    const Input message = as_message(std::move(input), kind);
    Output out(options.output);
    if (kind == Expect::Report) {
      write_report_page(message, open_report_view(message), out);
    } else {
      write_package_page(message, open_package_view(message), out);
    }
    out.commit();
    return ExitStatus::ok;
  }
  // A package is pointed to the command that compares packages; anything
  // else that is no report (empty, cut short, not a message) is refused as
  // the report it should be.
  const zp::ContentKind content = input.content().kind;
  if (kind != Expect::Report && (content == zp::ContentKind::ApplicationPackage || content == zp::ContentKind::Json)) {
    if (by_given || gated || measure_given) {
      usage_failure("--by, --fail-above and --in compare runs; a package's gates are zebpkg sizes --diff's");
    }
    const Input b = as_message(std::move(input), Expect::Package);
    const Input a = open_message(options.baseline, Expect::Package);
    const zp::ApplicationView view_a = open_package_view(a);
    const zp::ApplicationView view_b = open_package_view(b);
    Output out(options.output);
    write_package_comparison_page(a, view_a, b, view_b, out);
    out.commit();
    return ExitStatus::ok;
  }
  const Input b = as_message(std::move(input), Expect::Report);
  const Input a = open_message(options.baseline, Expect::Report);
  const zp::ProfileReportView view_a = open_report_view(a);
  const zp::ProfileReportView view_b = open_report_view(b);
  Output out(options.output);
  const ExitStatus status = write_comparison_page(
      a, view_a, b, view_b,
      ComparisonOptions{.by = options.by, .measure = options.measure, .fail_above = options.fail_above}, out);
  out.commit();
  return status;
}

}  // namespace

void add_report_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "report",
      "Write one self-contained HTML page about a package or a run (--baseline: one against another; exit 1 when "
      "--fail-above is exceeded)");
  auto options = std::make_shared<ReportOptions>();
  command->add_option("FILE", options->file, "Package or profile report, or - for standard input")->required();
  command->add_option("-o,--output", options->output, "Page file (.html), or - for standard output")->required();
  command->add_option(
      "--baseline", options->baseline,
      "A report to compare the run against, as profile diff A FILE; or a package to compare the package against, "
      "as sizes --diff A FILE");
  auto* by = command
                 ->add_option("--by", options->by,
                              "With --baseline: compare by " +
                                  listed_or(diff_group_names, [](const auto& g) { return std::string(g); }) +
                                  " (default kernel)")
                 ->check(CLI::IsMember(diff_group_names));
  auto* gate = command
                   ->add_option("--fail-above", options->fail_above,
                                "With --baseline: exit 1 when any group's cycles (or time) grew by more than PERCENT")
                   ->check(percentage());
  auto* measure = add_measure_option(*command, options->measure, "With --baseline: ");
  on_run(command, [options, by, gate, measure] {
    try {
      return write_page(*options, by->count() != 0, gate->count() != 0, measure->count() != 0);
    } catch (Failure& failure) {
      // 1 keeps meaning "a group grew too much" on a comparison.
      if (!options->baseline.empty()) failure.status = ExitStatus::trouble;
      throw;
    }
  });
}

}  // namespace zebpkg
