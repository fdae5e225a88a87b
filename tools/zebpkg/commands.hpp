// The subcommands, each registering itself on the application. A command
// reports failures by throwing Failure and may lower `status` to 1.
#pragma once

#include <cstdint>

#include <CLI/CLI.hpp>

namespace zebpkg {

void add_info_command(CLI::App& app, int& status);
void add_validate_command(CLI::App& app, int& status);
void add_image_command(CLI::App& app, int& status);
void add_convert_command(CLI::App& app, int& status);
void add_sample_command(CLI::App& app, int& status);
void add_schema_command(CLI::App& app, int& status);
void add_profile_command(CLI::App& app, int& status);
void add_diff_command(CLI::App& app, int& status);
// profile sample, info and diff, under `profile`.
void add_profile_run_commands(CLI::App& profile);

// Checks that an option's value is a plain unsigned decimal number no larger
// than `max`: a sign (as in -1, which the conversion would wrap) or a number
// out of range is a usage error.
CLI::Validator unsigned_number(std::uint64_t max);

}  // namespace zebpkg
