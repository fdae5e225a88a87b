// zebpkg profile trace: a timeline for trace viewers, as Chrome Trace Event
// JSON or Perfetto's native protobuf trace.
#include <memory>
#include <string>

#include <zeb/package.hpp>

#include "cli/commands.hpp"
#include "cli/output_format.hpp"
#include "cli/selection_options.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "io/progress.hpp"
#include "io/warnings.hpp"
#include "json/message_input.hpp"
#include "profile/exports/json_trace.hpp"
#include "profile/exports/perfetto_trace.hpp"
#include "profile/run_walk.hpp"

namespace zebpkg {

// Registers the `trace` subcommand and the callback that carries it out. Parsing fills option
// values that the callback shares. The callback settles the filter and format first, then opens
// the report and its timeline, and only then makes the output, which one of two writers fills.
void add_profile_trace_command(CLI::App& profile) {
  auto* timeline = profile.add_subcommand(
      "trace", "Write a timeline: Chrome Trace Event JSON, or Perfetto's native protobuf trace (--format perfetto)");
  // Held by shared pointers because CLI11 writes through these references while parsing, after
  // this function has returned; the callback's copies keep them alive.
  auto report_path = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  auto format = std::make_shared<std::string>();
  auto filter = std::make_shared<TraceFilterOptions>();
  timeline->add_option("REPORT", *report_path, "Profile report, or - for standard input")->required();
  timeline->add_option("-o,--output", *output, "Trace file, or - for standard output")->required();
  timeline
      ->add_option("--format", *format,
                   "json (Perfetto UI, chrome://tracing; small reports) or perfetto (native, with counter tracks); "
                   "default: from the output's name (.json; .pftrace or .perfetto-trace), json for standard output")
      ->check(CLI::IsMember({"json", "perfetto"}));
  add_trace_filter_options(*timeline, *filter);
  on_run(timeline, [report_path, output, format, filter] {
    filter->apply();
    // An empty format means --format was not given, so the name decides: run.pftrace gives
    // perfetto, and - gives json.
    const std::string chosen = output_format(
        *output, *format, {{{".json", "json"}, {".pftrace", "perfetto"}, {".perfetto-trace", "perfetto"}}, "json"});
    const Input input = open_message(*report_path, Expect::Report);
    const zeb::package::ProfileReportView report = open_report_view(input);
    warn_unknown_fields(input, report.unknown_fields());
    const zeb::profile::Timeline run = open_timeline(input, report);
    Output out(*output);
    Progress progress("writing " + output_name(*output), 0);
    out.track(&progress);
    // Only two names can arrive here, since the option's check and the table above admit no
    // others, so the else is json.
    if (chosen == "perfetto") {
      write_perfetto_trace(input, report, run, filter->filter, out);
    } else {
      write_json_trace(input, report, run, filter->filter, out);
    }
    // Reached only when the writer returns; an exception from it skips the commit.
    out.commit();
  });
}

}  // namespace zebpkg
