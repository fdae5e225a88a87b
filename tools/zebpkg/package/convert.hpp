#pragma once

#include <CLI/CLI.hpp>

#include "io/failure.hpp"

namespace zebpkg {

// `profile convert` lives under the profile command.
void add_report_converter(CLI::App& profile);

}  // namespace zebpkg
