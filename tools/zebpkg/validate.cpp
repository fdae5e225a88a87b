// zebpkg validate: one verdict line per file; exit 1 when any file fails.
#include <fmt/format.h>

#include "commands.hpp"
#include "internal/escape.hpp"
#include "io.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

const char* kind_of(const zp::PackageError& error) {
  constexpr const char* names[] = {"Capnp", "Io", "Utf8", "SchemaEnum", "Invalid"};
  return names[error.value.index()];
}

}  // namespace

void add_validate_command(CLI::App& parent, int& status) {
  auto* command = parent.add_subcommand("validate", "Read and validate packages; print FILE: ok or FILE: MESSAGE");
  auto paths = std::make_shared<std::vector<std::string>>();
  auto as_json = std::make_shared<bool>(false);
  command->add_option("PKG", *paths, "Package files (- for standard input)")->required();
  command->add_flag("--json", *as_json, "Print the verdicts as JSON (format zebpkg.validate)");
  command->callback([paths, as_json, &status] {
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    std::string lines;
    for (const std::string& path : *paths) {
      const std::string name = input_name(path);
      const auto app = try_read_package(path);
      if (app) {
        results.push_back({{"file", name}, {"ok", true}});
        lines += fmt::format("{}: ok\n", zp::internal::escape_controls(name));
      } else {
        status = exit_failure;
        results.push_back({{"file", name}, {"ok", false},
                           {"error", {{"kind", kind_of(app.error())}, {"message", app.error().message()}}}});
        lines += fmt::format("{}: {}\n", zp::internal::escape_controls(name), app.error().message());
      }
    }
    if (*as_json) {
      write_json("-", {{"format", "zebpkg.validate"}, {"version", 1}, {"results", results}});
    } else {
      write_text("-", lines);
    }
  });
}

}  // namespace zebpkg
