// zebpkg: inspect, check, convert and profile application packages.
#include <iostream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <zeb/package.hpp>

#include "commands.hpp"
#include "io.hpp"

int main(int argc, char** argv) {
  CLI::App app{"zebpkg: inspect, check, convert and profile zeb40 application packages.\n"
               "Files may be '-' for standard input or output.",
               "zebpkg"};
  app.set_version_flag("--version", "zebpkg 0.1.0");
  app.require_subcommand(1);
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose, "Log the library's steps to standard error");

  int status = zebpkg::exit_ok;
  zebpkg::add_info_command(app, status);
  zebpkg::add_validate_command(app, status);
  zebpkg::add_image_command(app, status);
  zebpkg::add_convert_command(app, status);
  zebpkg::add_sample_command(app, status);
  zebpkg::add_schema_command(app, status);
  zebpkg::add_profile_command(app, status);
  // The lambda reads verbose once the command line has been parsed; setting the level directly
  // here would see the initial false.
  app.parse_complete_callback([&] {
    zeb::package::logger()->set_level(verbose ? spdlog::level::trace : spdlog::level::warn);
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // Success derives from ParseError, so its handler must come first. Help and version requests
    // end here, printed by app.exit.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints; its own code is dropped so that a usage error gives
    // exit_usage.
    app.exit(e);
    return zebpkg::exit_usage;
  } catch (const zebpkg::Failure& failure) {
    // Output already buffered goes out ahead of the error text, which keeps their order when both
    // streams share a terminal.
    std::cout.flush();
    fmt::print(stderr, "zebpkg: error: {}: {}\n", failure.file, failure.message);
    return zebpkg::exit_failure;
  }
  return status;
}
