// zebpkg profile barriers: who made the chip wait at each barrier, with
// what, and what it cost; rows by barrier, by tile or by kernel, then the
// run's verdict.
#include <memory>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/output.hpp"
#include "io/warnings.hpp"
#include "json/message_input.hpp"
#include "profile/barriers/barrier_columns.hpp"
#include "profile/barriers/barrier_report.hpp"
#include "profile/run_walk.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// The initial values are the defaults for options left off the command line. `by` and `format` are
// compared as text in print_barriers, where a grouping other than tile or kernel means barrier
// rows.
struct BarriersOptions {
  std::string report = {};
  std::string by = "barrier";
  std::string format = "text";
  std::string output = "-";
  std::size_t top = 0;  // 0: every row
  std::size_t late = 3;
  TraceFilterOptions filter = {};
};

// Opens the report, its timeline and the analysis in turn, since each needs the one before, then
// writes the rows in the chosen format. The trace filter must already have been applied to the
// options.
void print_barriers(const BarriersOptions& options) {
  const Input input = open_message(options.report, Expect::Report);
  const zp::ProfileReportView view = open_report_view(input);
  const zeb::profile::Timeline timeline = open_timeline(input, view);
  auto analysed = barrier_report_of(input, view, timeline, options.filter.filter, options.late, options.by);
  if (!analysed) fail(input.name(), analysed.error().message);
  const BarrierReport& report = *analysed;
  // Picks columns and rows together, because each grouping has its own row type, and hands both to
  // a generic callback. Its branches must return the same type, so a callback's result can't
  // depend on the row type. With --by tile --top 5 it passes the first five tiles in report order,
  // while barriers are first sorted by loss.
  const auto write_rows_of = [&](auto&& with_columns) {
    if (options.by == "tile") return with_columns(tile_straggle_columns(), first_rows(report.tiles, options.top));
    if (options.by == "kernel") return with_columns(kernel_straggle_columns(), first_rows(report.kernels, options.top));
    return with_columns(barrier_columns(), shown_barriers(report, options.top));
  };
  if (options.format == "json") {
    write_json_document(options.output, "zebpkg.profile-barriers", [&](JsonWriter& w) {
      // The report's own members and the rows share one object, and --top shortens only the rows.
      write_members(w, barrier_report_members(), report);
      w.key("rows");
      write_rows_of([&](const auto& columns, const auto& rows) { write_rows(w, columns, rows); });
    });
    return;
  }
  const bool csv = options.format == "csv";
  std::string out =
      write_rows_of([&](const auto& columns, const auto& rows) { return rows_table(columns, rows, csv); });
  // The verdict is left out of CSV, where its lines would be read as rows.
  if (!csv) out += "\n" + verdict_text(report);
  write_text(options.output, out);
}

}  // namespace

void add_profile_barriers_command(CLI::App& profile) {
  auto* command = profile.add_subcommand(
      "barriers", "Barriers and stragglers: who made the chip wait, with what, and the critical path (exit 1: none)");
  // The parser writes into these fields after this function has returned, so the options live on
  // the heap. The copy of the pointer in the run callback keeps them alive.
  auto options = std::make_shared<BarriersOptions>();
  command->add_option("REPORT", options->report, "Profile report, or - for standard input")->required();
  command
      ->add_option("--by", options->by, "Rows by barrier (default), tile (who was last) or kernel (what made it late)")
      ->check(CLI::IsMember(barrier_groupings));
  command->add_option("--top", options->top, "Only the first N rows (barriers: the N costliest); 0, every row")
      ->check(unsigned_number(1'000'000'000));
  command->add_option("--late", options->late, "How many of each barrier's last tiles to name (1 to 64, default 3)")
      ->check(unsigned_number(64, 1));
  add_table_format_options(*command, options->format, "zebpkg.profile-barriers");
  add_output_option(*command, options->output);
  add_trace_filter_options(*command, options->filter);
  // The window chooses barriers by their release; --tiles, whose waits are shown.
  command->get_option("--tiles")->description(
      "Only these tiles' waits, as 0-15,32 (barriers still release at the whole chip's last arrival)");
  command->get_option("--from-cycle")
      ->description(
          "Only barriers released at or after this cycle, counted from the run's start as releases are "
          "printed");
  command->get_option("--to-cycle")
      ->description("Only barriers released before this cycle, counted from the run's start");
  on_run(command, [options] {
    // This has to come before print_barriers, which reads the filter from the same options.
    options->filter.apply();
    print_barriers(*options);
  });
}

}  // namespace zebpkg
