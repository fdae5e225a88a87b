// zebpkg profile heatmap: the whole chip in one picture (see heatmap.hpp
// and cell_colours.hpp), PNG or SVG.
#include <memory>

#include "cli/commands.hpp"
#include "cli/output_format.hpp"
#include "cli/selection_options.hpp"
#include "io/output.hpp"
#include "json/message_input.hpp"
#include "profile/heatmap/heatmap.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

// Turns one profile report into a PNG or SVG picture of the whole chip. Registration binds the
// arguments to one shared options object; at run time the filter is applied, then the report
// opened, the format settled, the picture drawn and the output committed.
void write_heatmap(const HeatmapOptions& options) {
  const Input input = open_message(options.report, Expect::Report);
  const zp::ProfileReportView report = open_report_view(input);
  // With no --format the output's name decides, so run.SVG gives svg; standard output falls back
  // to png.
  const bool svg = output_format(options.output, options.format, {{{".png", "png"}, {".svg", "svg"}}, "png"}) == "svg";
  Output out(options.output);
  draw_heatmap(input, report, options, svg ? PictureFormat::Svg : PictureFormat::Png, out);
  // Reached only once drawing has returned; an exception from it skips the commit.
  out.commit();
}

}  // namespace

void add_profile_heatmap_command(CLI::App& profile) {
  auto* command = profile.add_subcommand("heatmap",
                                         "Draw the whole chip: tiles down, time across, each kind of step in as many "
                                         "cells as its share of the cycles (PNG or SVG)");
  // Shared because parsing fills these fields after this function has returned; the callback's
  // copy keeps them alive until then.
  auto options = std::make_shared<HeatmapOptions>();
  command->add_option("REPORT", options->report, "Profile report, or - for standard input")->required();
  command->add_option("-o,--output", options->output, "Picture file (.png or .svg), or - for standard output")
      ->required();
  command
      ->add_option("--format", options->format,
                   "png or svg (default: from the output's name, .png or .svg in any case; png for standard output)")
      ->check(CLI::IsMember({"png", "svg"}));
  // The maximum comes first, then the minimum: 99 and 4097 are both refused.
  command->add_option("--width", options->width, "Pixels of time across (100 to 4096)")
      ->check(unsigned_number(4096, 100));
  command->add_flag("--mark-barriers", options->mark_barriers,
                    "Mark each barrier's release and outline its last tiles (see profile barriers; lighter, and one "
                    "release in every few, where dense)");
  add_trace_filter_options(*command, options->filter);
  on_run(command, [options] {
    // Must precede the drawing, which reads the filter from these same options.
    options->filter.apply();
    write_heatmap(*options);
  });
}

}  // namespace zebpkg
