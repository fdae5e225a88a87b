// zebpkg validate: one verdict line per file; exit 1 when any file fails.
// Bytes after the message (a concatenated or damaged file) are worth a
// warning; --strict makes them a failure.
#include <fmt/format.h>

#include "commands.hpp"
#include "io.hpp"
#include "json_records.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

struct ValidateOptions {
  std::vector<std::string> paths;
  bool as_json = false;
  bool strict = false;
};

struct Verdict {
  std::string kind;  // empty when the file is valid
  std::string message;
  std::uint64_t trailing_bytes = 0;
};

const char* kind_of(const zp::PackageError& error) {
  constexpr const char* names[] = {"Capnp", "Io", "Utf8", "SchemaEnum", "Invalid"};
  return names[error.value.index()];
}

Verdict judge(const std::string& path) {
  try {
    const Input input = Input::open(path);
    require(input, Expect::Package);
    // A view checks everything a read does, without copying the package.
    const auto app = zp::ApplicationView::open(input.bytes());
    if (!app) return Verdict{kind_of(app.error()), app.error().message()};
    return Verdict{.trailing_bytes = input.trailing_bytes()};
  } catch (const Failure& failure) {
    // Unreadable, or not a package at all.
    return Verdict{"Input", failure.message};
  }
}

}  // namespace

void add_validate_command(CLI::App& parent) {
  auto* command = parent.add_subcommand("validate", "Read and validate packages; print FILE: ok or FILE: MESSAGE");
  auto options = std::make_shared<ValidateOptions>();
  command->add_option("PKG", options->paths, "Package files (- for standard input)")->required();
  command->add_flag("--json", options->as_json, "Print the verdicts as JSON (format zebpkg.validate)");
  command->add_flag("--strict", options->strict, "Fail a package that has bytes after its message");
  on_run(command, [options] {
    int status = exit_ok;
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    std::string lines;
    for (const std::string& path : options->paths) {
      const std::string name = input_name(path);
      Verdict verdict = judge(path);
      if (verdict.kind.empty() && verdict.trailing_bytes != 0) {
        const std::string trailing = fmt::format("{} bytes follow the message", verdict.trailing_bytes);
        if (options->strict) {
          verdict = Verdict{"Trailing", trailing, verdict.trailing_bytes};
        } else {
          warn(name, trailing);
        }
      }
      nlohmann::ordered_json result{{"file", name}, {"ok", verdict.kind.empty()}};
      if (verdict.kind.empty()) {
        lines += fmt::format("{}: ok\n", shown(name));
      } else {
        status = exit_failure;
        result["error"] = {{"kind", verdict.kind}, {"message", verdict.message}};
        lines += fmt::format("{}: {}\n", shown(name), verdict.message);
      }
      if (verdict.trailing_bytes != 0) result["trailing_bytes"] = verdict.trailing_bytes;
      results.push_back(std::move(result));
    }
    if (options->as_json) {
      write_json("-", json_document("zebpkg.validate", {{"results", results}}));
    } else {
      write_text("-", lines);
    }
    return status;
  });
}

}  // namespace zebpkg
