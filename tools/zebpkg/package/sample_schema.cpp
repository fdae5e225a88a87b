// zebpkg sample and zebpkg schema: a package to start from, and where to
// find the schemas for the reference capnp tool.
#include <filesystem>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "io/failure.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "json/json_writer.hpp"
#include "package/schema_places.hpp"

#ifndef ZEB_SCHEMA_DIR_FROM_BINARY
#error "ZEB_SCHEMA_DIR_FROM_BINARY must name the installed schema directory relative to the executable's"
#endif

namespace zebpkg {
namespace {

namespace fs = std::filesystem;

// An absent or unreadable directory counts as not holding the schemas: the error_code overload
// returns false where the other would throw, so the search can go on to the next candidate. Both
// files are required, because the schema command prints a path for each.
bool holds_schemas(const fs::path& dir) {
  std::error_code ignored;
  return fs::is_regular_file(dir / "application.capnp", ignored) && fs::is_regular_file(dir / "profile.capnp", ignored);
}

// The schemas installed beside this executable (found from where it is, so
// an installed tree can move), else the source tree's when running from a
// build; either must actually hold them.
fs::path schema_directory() {
  // When the link cannot be read, the installed place is skipped and only the source tree is
  // tried.
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  std::vector<fs::path> candidates;
  // Put first, so an installed copy wins over the source tree. The path is folded as text alone,
  // without touching the disk: /opt/z/bin with ../share/s becomes /opt/z/share/s, which also reads
  // better in the failure below.
  if (!error) candidates.push_back((executable.parent_path() / ZEB_SCHEMA_DIR_FROM_BINARY).lexically_normal());
  candidates.push_back(ZEB_SOURCE_SCHEMA_DIR);
  for (const fs::path& dir : candidates) {
    if (holds_schemas(dir)) return dir;
  }
  std::string looked;
  for (const fs::path& dir : candidates) looked += (looked.empty() ? "" : ", ") + dir.string();
  // No return follows, so this relies on fail not coming back.
  fail("schema", "the schemas are not installed (looked in " + shown(looked) + ")");
}

}  // namespace

// The option is bound to a string that is filled when the command line is parsed, after this
// function has returned. The shared pointer copied into the callback keeps that string alive until
// then.
void add_sample_command(CLI::App& parent) {
  auto* command = parent.add_subcommand("sample", "Write the sample package (one tile, one segment)");
  auto output = std::make_shared<std::string>();
  command->add_option("-o,--output", *output, "Output file, or - for standard output")->required();
  on_run(command, [output] {
    // The package is serialised in memory before write_bytes is reached, so a refused package
    // never gets as far as the output.
    std::vector<std::uint8_t> bytes;
    value_or_fail(output_name(*output), zeb::package::sample().write(bytes));
    write_bytes(*output, bytes);
  });
}

void add_schema_command(CLI::App& parent) {
  auto* command = parent.add_subcommand("schema", "Show where the schemas are and how to decode with the capnp tool");
  auto as_json = std::make_shared<bool>(false);
  auto output = std::make_shared<std::string>("-");
  add_format_options(*command, *as_json, "zebpkg.schema");
  add_output_option(*command, *output);
  on_run(command, [as_json, output] {
    // Looked up when the command runs, not when it is registered, so missing schemas stop this
    // command and no other.
    const auto dir = schema_directory();
    const auto application = (dir / "application.capnp").string();
    const auto profile = (dir / "profile.capnp").string();
    // Filled once for both formats, so the text and the JSON cannot disagree. PACKAGE and REPORT
    // are left for the user to replace.
    const SchemaPlaces places{
        .application_schema = application,
        .profile_schema = profile,
        .decode_package = fmt::format("capnp convert binary:text {} Application < PACKAGE", application),
        .decode_profile = fmt::format("capnp convert binary:text {} Profile < REPORT", profile),
    };
    if (*as_json) {
      write_json_document(*output, "zebpkg.schema",
                          [&](JsonWriter& w) { write_members(w, schema_places_members(), places); });
    } else {
      write_text(*output, fmt::format("application schema: {}\nprofile schema:     {}\n\nlook inside a package:\n  {}\n"
                                      "look inside a profile report:\n  {}\n",
                                      places.application_schema, places.profile_schema, places.decode_package,
                                      places.decode_profile));
    }
  });
}

}  // namespace zebpkg
