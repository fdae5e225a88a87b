// zebpkg validate: one verdict line per file, and beneath a refused segment
// a line that says which it is; exit 1 when any file fails.
// Bytes after the message (a concatenated or damaged file) are worth a
// warning; --strict makes them a failure.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "io/warnings.hpp"
#include "json/json_records.hpp"
#include "json/json_writer.hpp"
#include "io/refused_segment.hpp"
#include "package/verdict.hpp"

namespace zebpkg {
namespace {

namespace zp = zeb::package;

struct ValidateOptions {
  std::vector<std::string> paths = {};
  bool as_json = false;
  bool strict = false;
  std::string output = "-";
};

Verdict refusal(const zp::PackageError& error, std::optional<OutsideSegment> segment) {
  return Verdict{.kind = error.kind_name(), .message = error.message(), .segment = segment};
}

Verdict judge(const std::string& path) {
  try {
    Input opened = Input::open(path);
    std::vector<std::uint8_t> message;  // of a package spelt in JSON
    if (opened.content().kind == zp::ContentKind::Json) {
      // Its records, judged as the writer judges them.
      const auto package = read_json_document<zp::Application>(opened, package_format, "application");
      if (auto written = package.write(message); !written) {
        return refusal(written.error(), outside_segment(package, written.error()));
      }
    }
    const Input input = message.empty() ? std::move(opened) : Input::from_bytes(opened.name(), std::move(message));
    require(input, Expect::Package);
    // A view checks everything a read does, without copying the package.
    const auto app = zp::ApplicationView::open(input.bytes());
    if (!app) return refusal(app.error(), outside_segment(input.bytes(), app.error()));
    return Verdict{.trailing_bytes = input.trailing_bytes()};
  } catch (const Failure& failure) {
    // Unreadable, or not a package at all.
    return Verdict{.kind = "Input", .message = failure.message};
  }
}

std::string verdicts_text(const std::vector<Verdict>& verdicts) {
  std::string lines;
  for (const Verdict& verdict : verdicts) {
    lines += fmt::format("{}: {}\n", shown(verdict.file), verdict.ok() ? std::string("ok") : verdict.message);
    if (verdict.segment) lines += fmt::format("  {}\n", verdict.segment->text);
  }
  return lines;
}

}  // namespace

void add_validate_command(CLI::App& parent) {
  auto* command = parent.add_subcommand("validate",
                                        "Read and validate packages; print FILE: ok or FILE: MESSAGE (a segment "
                                        "outside the window named on a line of its own)");
  auto options = std::make_shared<ValidateOptions>();
  command->add_option("PKG", options->paths, "Package files (- for standard input)")->required();
  add_format_options(*command, options->as_json, "zebpkg.validate");
  add_output_option(*command, options->output);
  command->add_flag("--strict", options->strict, "Fail a package that has bytes after its message");
  on_run(command, [options] {
    std::vector<Verdict> verdicts;
    for (const std::string& path : options->paths) {
      const std::string name = input_name(path);
      Verdict verdict = judge(path);
      if (verdict.ok() && verdict.trailing_bytes != 0) {
        const std::string trailing = fmt::format("{} bytes follow the message", verdict.trailing_bytes);
        if (options->strict) {
          verdict = Verdict{.kind = "Trailing", .message = trailing, .trailing_bytes = verdict.trailing_bytes};
        } else {
          warn(name, trailing);
        }
      }
      verdict.file = name;
      verdicts.push_back(std::move(verdict));
    }
    if (options->as_json) {
      write_json_document(options->output, "zebpkg.validate", [&](JsonWriter& w) {
        w.key("results");
        write_rows(w, verdict_columns(), verdicts);
      });
    } else {
      write_text(options->output, verdicts_text(verdicts));
    }
    const bool all_ok = std::ranges::all_of(verdicts, &Verdict::ok);
    return all_ok ? ExitStatus::ok : ExitStatus::failure;
  });
}

}  // namespace zebpkg
