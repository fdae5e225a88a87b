// zebpkg profile: its commands registered, each beside its own job.
#include "cli/commands.hpp"
#include "package/convert.hpp"

namespace zebpkg {

void add_profile_command(CLI::App& parent) {
  auto* profile = parent.add_subcommand("profile", "Look at profile reports");
  profile->require_subcommand(1);
  add_profile_summary_command(*profile);
  add_profile_trace_command(*profile);
  add_report_converter(*profile);
  add_profile_run_commands(*profile);
  add_profile_pprof_command(*profile);
  add_profile_heatmap_command(*profile);
  add_profile_barriers_command(*profile);
}

}  // namespace zebpkg
