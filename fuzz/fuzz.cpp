// zeb-fuzz: a seeded, time-bounded, structure-aware mutation campaign against
// the package reader and the profile report reader, in process.
//
//   zeb-fuzz --target package|report --seconds N [--seed S] [--failures DIR]
//   zeb-fuzz --target package|report --replay FILE
//
// Each input, mutated from a corpus that the writers produce, must either
// read into a record that passes validation and round-trips through the
// writer unchanged, or end with an error; a view of it must open exactly when
// the read succeeds, with the same error or the same records; a read that
// takes over a second is a failure too. Failing inputs are saved for replay; a crash under the
// sanitizers saves the input that caused it before the process dies.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>

#include "campaign.hpp"
#include "mutator.hpp"
#include "read_oracle.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define ZEB_HAVE_SANITIZER 1
#endif

namespace {

namespace zp = zeb::package;
using Clock = std::chrono::steady_clock;

// The input being read, kept where a dying process can still write it out.
std::vector<std::uint8_t> current_input;
char crash_path[4096] = "zeb-fuzz-crash.bin";

void save_current_input() {
  const int fd = ::open(crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < current_input.size()) {
    const ssize_t n = ::write(fd, current_input.data() + done, current_input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static const char note[] = "zeb-fuzz: crashed; input saved for replay\n";
  [[maybe_unused]] auto ignored = ::write(2, note, sizeof note - 1);
}

void on_fatal_signal(int signal) {
  save_current_input();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

using zeb::testing::Verdict;

Verdict check(bool report, const std::vector<std::uint8_t>& bytes) {
  Verdict verdict = zeb::testing::check_read(report, bytes);
  if (verdict.failure.empty() && verdict.outcome == "read" && !report) {
    // Tile images and tile memory of what reads, too.
    if (auto read = zp::Application::read(bytes)) verdict.failure = zeb::testing::tile_image_failure(*read);
    if (verdict.failure.empty()) verdict.failure = zeb::testing::tile_memory_failure(bytes);
  }
  return verdict;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int usage() {
  fmt::print(stderr,
             "usage: zeb-fuzz --target package|report (--seconds N [--seed S] [--failures DIR] | --replay FILE)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = zeb::testing::parse_campaign_options(argc, argv);
  if (!options) return usage();
  const auto& [target, replay, failures_dir, seconds, seed] = *options;
  const bool report = options->report();
  zp::logger()->set_level(spdlog::level::off);

  if (!replay.empty()) {
    const Verdict verdict = check(report, read_file(replay));
    fmt::print("{}: {}{}\n", replay, verdict.outcome, verdict.failure.empty() ? "" : " -- FAILURE: " + verdict.failure);
    return verdict.failure.empty() ? 0 : 1;
  }

  std::filesystem::create_directories(failures_dir);
  const std::string crash =
      (std::filesystem::path(failures_dir) / fmt::format("{}-crash-seed{}.bin", target, seed)).string();
  std::snprintf(crash_path, sizeof crash_path, "%s", crash.c_str());
#ifdef ZEB_HAVE_SANITIZER
  __sanitizer_set_death_callback(save_current_input);
#endif
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, on_fatal_signal);

  auto entries = zeb::testing::binary_corpus(report);
  zeb::fuzz::Mutator mutator(seed);
  std::mt19937_64 choose(seed ^ 0x9e3779b97f4a7c15ULL);
  std::map<std::string, std::uint64_t> outcomes;
  std::uint64_t executions = 0, failures = 0;
  double slowest_ms = 0;
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    const auto& parent = entries[choose() % entries.size()];
    current_input = parent;
    mutator.mutate(current_input, entries[choose() % entries.size()]);
    const auto start = Clock::now();
    Verdict verdict = check(report, current_input);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    slowest_ms = std::max(slowest_ms, ms);
    if (ms > 1000 && verdict.failure.empty()) verdict.failure = fmt::format("read took {:.0f} ms", ms);
    ++executions;
    auto [it, is_new] = outcomes.try_emplace(verdict.outcome, 0);
    ++it->second;
    // Inputs that reach a new outcome join the corpus, to go deeper from there.
    if (is_new && entries.size() < 256 && current_input.size() < (1u << 20)) entries.push_back(current_input);
    if (!verdict.failure.empty()) {
      ++failures;
      const auto saved =
          std::filesystem::path(failures_dir) / fmt::format("{}-failure-seed{}-{}.bin", target, seed, failures);
      std::ofstream(saved, std::ios::binary)
          .write(reinterpret_cast<const char*>(current_input.data()),
                 static_cast<std::streamsize>(current_input.size()));
      fmt::print("FAILURE ({} mutation): {}; input saved as {}\n", mutator.last_kind(), verdict.failure,
                 saved.string());
    }
  }

  fmt::print(
      "target {}: {} executions in {:.0f} s, seed {}, {} distinct outcomes, slowest read {:.1f} ms, {} failures\n",
      target, executions, seconds, seed, outcomes.size(), slowest_ms, failures);
  for (const auto& [outcome, count] : outcomes) fmt::print("  {:>10}  {}\n", count, outcome);
  return failures == 0 ? 0 : 1;
}
