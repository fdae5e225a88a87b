// zebpkg help [COMMAND...]: a command's manual page, shown by man where man
// is installed, else the command's own --help text.
//
// Only the names of commands zebpkg has make a page's name, and man is run
// with an argument vector (execvp), never through a shell.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "io/names.hpp"

#ifndef ZEB_MAN_DIR_FROM_BINARY
#error "ZEB_MAN_DIR_FROM_BINARY must name the installed man1 directory relative to the executable's"
#endif

namespace zebpkg {
namespace {

namespace fs = std::filesystem;

// The installed page of `name` ("zebpkg-profile-barriers") beside this
// executable, plain or compressed as Debian's packages install it; empty
// when there is none (as when running from a build tree).
fs::path installed_page(const std::string& name) {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path dir = (executable.parent_path() / ZEB_MAN_DIR_FROM_BINARY).lexically_normal();
  for (const char* suffix : {".1", ".1.gz"}) {
    const fs::path page = dir / (name + suffix);
    if (fs::is_regular_file(page, error)) return page;
  }
  return {};
}

}  // namespace

void add_help_command(CLI::App& app) {
  auto* command = app.add_subcommand("help", "Show a command's manual page (its --help where man is not installed)");
  auto words = std::make_shared<std::vector<std::string>>();
  command->add_option("command", *words, "The command, as in: zebpkg help profile barriers")
      ->type_name("NAME")
      ->default_str("");
  on_run(command, [&app, words]() -> ExitStatus {
    // The words name a command, down from zebpkg's own.
    const CLI::App* level = &app;
    std::string path = "zebpkg";
    std::string page_name = "zebpkg";
    for (const std::string& word : *words) {
      const CLI::App* next = nullptr;
      for (const CLI::App* sub : level->get_subcommands({})) {
        if (sub->get_name() == word) next = sub;
      }
      if (next == nullptr) {
        usage_failure(fmt::format("'{}' has no command '{}'; '{} --help' lists them", path, shown(word), path));
      }
      level = next;
      path += " " + word;
      page_name += "-" + word;
    }
    const fs::path page = installed_page(page_name);
    if (!page.empty()) {
      std::cout.flush();
      std::string file = page.string();
      std::vector<char*> argv{const_cast<char*>("man"), const_cast<char*>("-l"), file.data(), nullptr};
      ::execvp("man", argv.data());  // returns only when there is no man to run
    }
    // (the formatter itself: App::help would describe the parsed `help` command instead)
    std::cout << level->get_formatter()->make_help(level, path, CLI::AppFormatMode::Normal);
    return ExitStatus::ok;
  });
}

}  // namespace zebpkg
