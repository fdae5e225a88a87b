/*
 * Starts zebpkg as a child process with its three standard streams tied to files in a scratch
 * directory, waits for it to end, and hands back what it wrote with its exit status. Input given
 * as text is first put in a file, so both ways of running it end in the same spawn. Output goes to
 * files, not pipes, so a child that prints a lot cannot block on a parent that is only waiting for
 * it. Shell commands take a separate route through popen and read their pipe to the end.
 */
#include "zebpkg/run.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace zeb::test {

Run run_zebpkg(const std::vector<std::string>& args, const std::string& input) {
  const ScratchDir streams;
  write_text(streams.path("stdin"), input);
  return run_zebpkg_reading(args, streams.path("stdin"));
}

std::string zebpkg_binary() {
  const char* installed = std::getenv("ZEBPKG_UNDER_TEST");
  return installed != nullptr ? installed : ZEBPKG_BINARY;
}

Run run_zebpkg_reading(const std::vector<std::string>& args, const std::string& in) {
  const ScratchDir streams;
  const std::string out = streams.path("stdout"), err = streams.path("stderr");

  const std::string binary = zebpkg_binary();
  std::vector<std::string> argv_strings{binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_strings, which must outlive the spawn and not change after this
  // loop.
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + binary);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  Run run;
  // A child killed by a signal gets 128 plus the signal's number, as in a shell: SIGABRT (6) gives
  // 134, which no test can mistake for an exit status of 0, 1 or 2.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  run.out = read_text(out);
  run.err = read_text(err);
  return run;
}

std::string shell_output(const std::string& command, bool with_errors) {
  std::string out;
  FILE* pipe = popen((command + (with_errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  std::array<char, 4096> buffer{};
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) != 0;) out.append(buffer.data(), got);
  EXPECT_EQ(pclose(pipe), 0) << command << "\n" << out;
  return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace zeb::test
