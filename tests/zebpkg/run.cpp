#include "zebpkg/run.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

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
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  run.out = read_text(out);
  run.err = read_text(err);
  return run;
}

}  // namespace zeb::test
