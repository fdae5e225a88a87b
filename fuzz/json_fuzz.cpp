// zeb-json-fuzz: a seeded, time-bounded mutation campaign against zebpkg's
// JSON reading, in process.
//
//   zeb-json-fuzz --target package|report --seconds N [--seed S] [--failures DIR]
//   zeb-json-fuzz --target package|report --replay FILE
//
// The corpus is the JSON that zebpkg writes for the test fixtures; each input
// is mutated at the byte level with tokens that JSON and our documents care
// about. Each must either be refused with an error for the input, or read
// into records that write back to JSON which reads into the same records; a
// read that takes over a second is a failure too.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <fmt/format.h>

#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>

#include "campaign.hpp"
#include "json_oracle.hpp"

namespace {

namespace zp = zeb::package;
using Clock = std::chrono::steady_clock;

using zeb::testing::Verdict;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int campaign(bool report, double seconds, std::uint64_t seed, const std::string& failures_dir,
             const std::string& target) {
  auto entries = zeb::testing::json_corpus(report);
  zeb::testing::JsonMutator mutator(seed);
  std::mt19937_64 choose(seed ^ 0x9e3779b97f4a7c15ULL);
  std::map<std::string, std::uint64_t> outcomes;
  std::uint64_t executions = 0, failures = 0;
  double slowest_ms = 0;
  std::filesystem::create_directories(failures_dir);
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    std::string text = entries[choose() % entries.size()];
    mutator.mutate(text, entries[choose() % entries.size()]);
    const auto start = Clock::now();
    Verdict verdict = zeb::testing::check_json(report, text);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    slowest_ms = std::max(slowest_ms, ms);
    if (ms > 1000 && verdict.failure.empty()) verdict.failure = fmt::format("read took {:.0f} ms", ms);
    ++executions;
    auto [it, is_new] = outcomes.try_emplace(verdict.outcome, 0);
    ++it->second;
    if (is_new && entries.size() < 256 && text.size() < (1u << 20)) entries.push_back(text);
    if (!verdict.failure.empty()) {
      ++failures;
      const auto saved =
          std::filesystem::path(failures_dir) / fmt::format("json-{}-failure-seed{}-{}.json", target, seed, failures);
      std::ofstream(saved, std::ios::binary) << text;
      fmt::print("FAILURE: {}; input saved as {}\n", verdict.failure, saved.string());
    }
  }
  for (const auto& [outcome, count] : outcomes) fmt::print("  {:>10}  {}\n", count, outcome);
  fmt::print(
      "target json-{}: {} executions in {:.0f} s, seed {}, {} distinct outcomes, slowest read {:.1f} ms, {} failures\n",
      target, executions, seconds, seed, outcomes.size(), slowest_ms, failures);
  return failures == 0 ? 0 : 1;
}

int usage() {
  fmt::print(
      stderr,
      "usage: zeb-json-fuzz --target package|report (--seconds N [--seed S] [--failures DIR] | --replay FILE)\n");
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
    const std::string text = read_file(replay);
    const Verdict verdict = zeb::testing::check_json(report, text);
    fmt::print("{}: {}{}\n", replay, verdict.outcome, verdict.failure.empty() ? "" : " -- FAILURE: " + verdict.failure);
    return verdict.failure.empty() ? 0 : 1;
  }
  return campaign(report, seconds, seed, failures_dir, target);
}
