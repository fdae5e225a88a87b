// The subcommands, each registering itself on the application with the
// action it runs. The parser only parses: once the whole command line has
// parsed, main runs the action of the command it names, outside the
// parser's callbacks. An action returns the exit status (or nothing, for
// success) and reports failures by throwing Failure, which main turns into
// an error line, or usage errors by calling usage_failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <CLI/CLI.hpp>

#include "io/failure.hpp"

namespace zebpkg {

void add_info_command(CLI::App& app);
void add_validate_command(CLI::App& app);
void add_image_command(CLI::App& app);
void add_convert_command(CLI::App& app);
void add_sample_command(CLI::App& app);
void add_schema_command(CLI::App& app);
void add_profile_command(CLI::App& app);
void add_diff_command(CLI::App& app);
void add_sizes_command(CLI::App& app);
// profile sample, info and diff, under `profile`.
void add_profile_summary_command(CLI::App& profile);
void add_profile_run_commands(CLI::App& profile);
void add_profile_pprof_command(CLI::App& profile);
void add_profile_trace_command(CLI::App& profile);
void add_profile_heatmap_command(CLI::App& profile);
void add_profile_barriers_command(CLI::App& profile);
void add_report_command(CLI::App& app);
// help: a command's manual page; registered last, so that it knows them all.
void add_help_command(CLI::App& app);

// What `command` runs once the command line has parsed.
using Action = std::function<ExitStatus()>;
void register_action(const CLI::App* command, Action action);
// The action of the command that parsing reached (the deepest subcommand
// used), if it has one.
[[nodiscard]] const Action* parsed_action(const CLI::App& app);

template <class F>
void on_run(const CLI::App* command, F action) {
  register_action(command, [action = std::move(action)]() -> ExitStatus {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      action();
      return ExitStatus::ok;
    } else {
      return action();
    }
  });
}

// The output format, spelled alike by every command: --format text|json
// (with csv where the output is a table) and --json, short for --format
// json. add_format_options sets `as_json`; add_table_format_options sets
// `format` to "text", "csv" or "json" ("table" is read as "text").
void add_format_options(CLI::App& command, bool& as_json, std::string_view document);
void add_table_format_options(CLI::App& command, std::string& format, std::string_view document);

// -o/--output for a command that prints its result: a file written whole
// or not at all, or "-" (the default) for standard output.
void add_output_option(CLI::App& command, std::string& output);

// The one way a command raises a usage error once its options have parsed
// (a combination they cannot take): main reports it as any other, with the
// command's help named, exit 2.
[[noreturn]] void usage_failure(const std::string& message);

// Checks that an option's value is a plain unsigned decimal number from
// `min` to `max`: a sign (as in -1, which the conversion would wrap), an
// exponent (1e3) or a number out of range is a usage error that says so.
CLI::Validator unsigned_number(std::uint64_t max, std::uint64_t min = 0);
// Checks that an option's value is a finite percentage, 0 or more.
CLI::Validator percentage();

}  // namespace zebpkg
