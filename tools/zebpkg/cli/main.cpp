// zebpkg: inspect, check, convert and profile application packages.
//
// Every failure ends here as one line on standard error,
// "zebpkg: error: FILE: MESSAGE" (exit 1) or "zebpkg: error: MESSAGE" for a
// usage error (exit 2); no exception leaves main.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <optional>

#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>

#include "cli/commands.hpp"
#include "util/walk_threads.hpp"
#include "io/failure.hpp"
#include "io/input.hpp"
#include "io/names.hpp"
#include "io/output.hpp"
#include "io/warnings.hpp"
#include "io/progress.hpp"

namespace {

// Edit distance, for suggesting the command a user meant.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A word where a command was expected: what to say, and the command whose
// help lists the ones there are ("zebpkg profile").
struct UnknownCommand {
  std::string message = {};
  std::string command = {};
};

// The first word that is not an option names a subcommand of `app`, and so
// on down: a word that names none gets the closest one suggested.
std::optional<UnknownCommand> unknown_command(const CLI::App& app, int argc, char** argv) {
  const CLI::App* level = &app;
  std::string command = "zebpkg";
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;
    if (word.starts_with('-')) {
      // An option that takes a value (--threads 2) holds the next word, unless
      // it was given with '='.
      if (word.find('=') == std::string_view::npos) {
        const CLI::Option* option = level->get_option_no_throw(std::string(word));
        if (option == nullptr) option = app.get_option_no_throw(std::string(word));
        if (option != nullptr && option->get_items_expected_max() > 0) ++i;
      }
      continue;
    }
    if (level->get_subcommands({}).empty()) break;
    const CLI::App* next = nullptr;
    std::string closest;
    std::size_t best = 3;  // suggest only what is at most two edits away
    for (const CLI::App* sub : level->get_subcommands({})) {
      if (sub->get_name() == word) next = sub;
      const std::size_t d = distance(word, sub->get_name());
      if (d < best) {
        best = d;
        closest = sub->get_name();
      }
    }
    if (next == nullptr) {
      // An option's value (as in `--by kind`) is not a command: stop at the
      // first word once a subcommand that takes arguments is reached.
      if (level != &app && level->get_options().size() > 1) break;
      std::string message = fmt::format("unknown command '{}'", zebpkg::shown(word));
      if (!closest.empty()) message += fmt::format("; did you mean '{}'?", closest);
      return UnknownCommand{message, command};
    }
    level = next;
    command += " " + next->get_name();
  }
  return std::nullopt;
}

}  // namespace

void zebpkg::add_format_options(CLI::App& command, bool& as_json, std::string_view document) {
  auto* format = command
                     .add_option_function<std::string>(
                         "--format", [&as_json](const std::string& name) { as_json = name == "json"; },
                         fmt::format("text (the default) or json (format {})", document))
                     ->check(CLI::IsMember({"text", "json"}));
  command.add_flag("--json", as_json, "Short for --format json")->excludes(format);
}

void zebpkg::add_table_format_options(CLI::App& command, std::string& format, std::string_view document) {
  auto* option = command
                     .add_option_function<std::string>(
                         "--format", [&format](const std::string& name) { format = name == "table" ? "text" : name; },
                         fmt::format("text (a table, the default), csv or json (format {})", document))
                     ->check(CLI::IsMember({"text", "table", "csv", "json"}));
  command.add_flag_callback("--json", [&format] { format = "json"; }, "Short for --format json")->excludes(option);
}

void zebpkg::usage_failure(const std::string& message) {
  throw CLI::ValidationError(message, CLI::ExitCodes::ValidationError);
}

void zebpkg::add_output_option(CLI::App& command, std::string& output) {
  command.add_option("-o,--output", output, "Output file, or - for standard output (the default)");
}

CLI::Validator zebpkg::unsigned_number(std::uint64_t max, std::uint64_t min) {
  return CLI::Validator(
      [max, min](std::string& text) -> std::string {
        std::uint64_t value = 0;
        bool fits = !text.empty();
        for (char c : text) {
          if (c < '0' || c > '9' || value > (max - static_cast<std::uint64_t>(c - '0')) / 10) fits = false;
          if (!fits) break;
          value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return fits && value >= min ? std::string()
                                    : fmt::format("expected a whole number from {} to {}, not '{}'", min, max, text);
      },
      "");
}

CLI::Validator zebpkg::percentage() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double percent = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
        if (error != std::errc() || end != text.data() + text.size() || !(percent >= 0) || !std::isfinite(percent)) {
          return "a percentage, 0 or more, is expected";
        }
        return {};
      },
      "");
}

namespace zebpkg {

namespace {
std::map<const CLI::App*, Action>& actions() {
  static std::map<const CLI::App*, Action> registered;
  return registered;
}
}  // namespace

void register_action(const CLI::App* command, Action action) { actions()[command] = std::move(action); }

const Action* parsed_action(const CLI::App& app) {
  const CLI::App* level = &app;
  while (!level->get_subcommands().empty()) level = level->get_subcommands().front();
  const auto found = actions().find(level);
  return found == actions().end() ? nullptr : &found->second;
}

}  // namespace zebpkg

namespace {

// The command a usage error belongs to ("zebpkg profile trace"): the deepest
// subcommand that parsing reached, so that the hint names its own help.
std::string command_of(const CLI::App& app) {
  std::string command = "zebpkg";
  const CLI::App* level = &app;
  while (!level->get_subcommands().empty()) {
    level = level->get_subcommands().front();
    command += " " + level->get_name();
  }
  return command;
}

zebpkg::ExitStatus usage_error(const std::string& message, const std::string& command = "zebpkg") {
  std::cout.flush();
  fmt::print(stderr, "zebpkg: error: {}\nRun '{} --help' for more information.\n", message, command);
  return zebpkg::ExitStatus::usage;
}

zebpkg::ExitStatus report(const zebpkg::Failure& failure) {
  std::cout.flush();
  fmt::print(stderr, "zebpkg: error: {}: {}\n", zebpkg::shown(failure.file), zebpkg::shown(failure.message));
  if (!failure.detail.empty()) fmt::print(stderr, "  {}\n", zebpkg::shown(failure.detail));
  return failure.status;
}

zebpkg::ExitStatus run(int argc, char** argv) {
  CLI::App app{
      "zebpkg: inspect, check, convert and profile zeb40 application packages.\n"
      "Files may be '-' for standard input or output.",
      "zebpkg"};
  app.set_version_flag("--version", "zebpkg " ZEBPKG_VERSION);
  app.require_subcommand(1);
  // Global options are accepted after the subcommand too.
  app.fallthrough();
  app.option_defaults()->always_capture_default();
  bool verbose = false;
  bool quiet = false;
  auto* verbose_flag = app.add_flag("-v,--verbose", verbose, "Log the library's steps to standard error");
  app.add_flag("-q,--quiet", quiet, "Print no warnings")->excludes(verbose_flag);
  bool force = false;
  app.add_flag("-f,--force", force, "Replace output files even when they are read-only");
  unsigned threads = 0;
  app.add_option("--threads", threads,
                 "Threads that read a report's samples (default 0: one for each core this process may run on); "
                 "every count gives the same output")
      ->check(CLI::Range(0U, 1024U));

  zebpkg::add_info_command(app);
  zebpkg::add_validate_command(app);
  zebpkg::add_image_command(app);
  zebpkg::add_convert_command(app);
  zebpkg::add_diff_command(app);
  zebpkg::add_sizes_command(app);
  zebpkg::add_sample_command(app);
  zebpkg::add_schema_command(app);
  zebpkg::add_profile_command(app);
  zebpkg::add_report_command(app);
  zebpkg::add_help_command(app);
  app.parse_complete_callback([&] {
    zeb::package::logger()->set_level(verbose ? spdlog::level::trace : spdlog::level::warn);
    zebpkg::set_quiet(quiet);
    zebpkg::set_force_replace(force);
    zebpkg::walk_threads_wanted.store(threads);
    zebpkg::set_progress_shown(!quiet && ::isatty(STDERR_FILENO) == 1);
  });

  if (auto unknown = unknown_command(app, argc, argv)) return usage_error(unknown->message, unknown->command);
  zebpkg::ExitStatus status = zebpkg::ExitStatus::ok;
  try {
    app.parse(argc, argv);
    const zebpkg::Action* action = zebpkg::parsed_action(app);
    if (action == nullptr) return usage_error("a subcommand is required", command_of(app));
    status = (*action)();
    zebpkg::check_inputs_unchanged();
  } catch (const CLI::Success& e) {
    return static_cast<zebpkg::ExitStatus>(app.exit(e));
  } catch (const CLI::ParseError& e) {
    return usage_error(zebpkg::shown(e.what()), command_of(app));
  } catch (const zebpkg::Failure& failure) {
    return report(zebpkg::changed_input_failure().value_or(failure));
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  zebpkg::install_signal_cleanup();  // before any input is mapped, so the library's fault guard comes first
  // The one place where whatever could still escape becomes an error line;
  // a failure caused by an input that changed under us is reported as that.
  try {
    return static_cast<int>(run(argc, argv));
  } catch (const std::exception& e) {
    if (auto changed = zebpkg::changed_input_failure()) return static_cast<int>(report(*changed));
    std::fprintf(stderr, "zebpkg: error: %s\n", zebpkg::shown(e.what()).c_str());
  } catch (...) {
    if (auto changed = zebpkg::changed_input_failure()) return static_cast<int>(report(*changed));
    std::fprintf(stderr, "zebpkg: error: unexpected failure\n");
  }
  return static_cast<int>(zebpkg::ExitStatus::failure);
}
