// zeb-crafted-figures: reads every crafted hostile input in a fresh process
// and prints its outcome, wall time and peak memory, next to a baseline
// process that reads the valid sample package.
//
//   zeb-crafted-figures            the table
//   zeb-crafted-figures --case N   (internal) read case N and exit
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>

#include "crafted.hpp"

extern char** environ;

namespace {

namespace zp = zeb::package;

// Reads case `index` (or the sample for -1); exit status 0 when the read
// ended with a message-layer error, 1 otherwise.
int run_case(int index) {
  zp::logger()->set_level(spdlog::level::off);
  if (index < 0) {
    std::vector<std::uint8_t> bytes;
    if (!zp::sample().write(bytes)) return 1;
    return zp::Application::read(bytes).has_value() ? 0 : 1;
  }
  const auto inputs = zeb::testing::crafted_inputs();
  const auto& input = inputs.at(static_cast<std::size_t>(index));
  std::optional<zp::PackageError> error;
  if (input.is_report) {
    if (auto read = zp::ProfileReport::read(input.bytes); !read) error = std::move(read.error());
  } else {
    if (auto read = zp::Application::read(input.bytes); !read) error = std::move(read.error());
  }
  // Reading without an error is the bad outcome for a crafted input. An error of another kind than
  // Capnp has its message printed but still exits 1.
  if (!error) return 1;
  fmt::print("{}\n", error->message());
  return std::holds_alternative<zp::PackageError::Capnp>(error->value) ? 0 : 1;
}

struct Measured {
  int status = -1;
  double milliseconds = 0;
  long peak_kib = 0;
};

// Runs this program again as `--case index` and waits for it. Each case needs its own process
// because ru_maxrss is a high-water mark that never falls: cases sharing a process would show the
// largest peak so far. wait4 returns the usage of that one child, in KiB on Linux.
Measured measure(const char* self, int index) {
  std::string index_text = std::to_string(index);
  char case_flag[] = "--case";
  char* argv[] = {const_cast<char*>(self), case_flag, index_text.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the child's printed message out of the table; its stderr stays connected.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawn takes self as a path and does not search PATH. The clock is already running, so
  // the time includes process startup, as it does in the baseline row.
  if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) std::exit(2);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A death by signal is reported above 128, as shells do: signal 11 gives 139. It is never 0, so
  // a crash cannot pass for a successful exit.
  return Measured{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                  std::chrono::duration<double, std::milli>(elapsed).count(), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--case") == 0) return run_case(std::atoi(argv[2]));

  const auto inputs = zeb::testing::crafted_inputs();
  const Measured baseline = measure(argv[0], -1);
  fmt::print("{:<52} {:>9} {:>10} {:>10}  {}\n", "crafted input", "bytes", "time ms", "peak MiB", "outcome");
  fmt::print("{:<52} {:>9} {:>10.1f} {:>10.1f}  {}\n", "(baseline: the sample package, valid)", 304,
             baseline.milliseconds, static_cast<double>(baseline.peak_kib) / 1024.0,
             baseline.status == 0 ? "read" : "FAILED");
  bool all_bounded = true;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The child builds its own list and looks i up there, so crafted_inputs() has to give the same
    // order in both processes.
    const Measured m = measure(argv[0], static_cast<int>(i));
    // The limits are strict: a peak of exactly 65536 KiB, which is 64 MiB, already fails.
    const bool bounded = m.status == 0 && m.milliseconds < 100 && m.peak_kib < 64 * 1024;
    all_bounded = all_bounded && bounded;
    fmt::print("{:<52} {:>9} {:>10.1f} {:>10.1f}  {}\n", inputs[i].name, inputs[i].bytes.size(), m.milliseconds,
               static_cast<double>(m.peak_kib) / 1024.0, bounded ? "Capnp error, bounded" : "NOT BOUNDED");
  }
  return all_bounded ? 0 : 1;
}
