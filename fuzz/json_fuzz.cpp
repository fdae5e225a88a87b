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

#include "campaign.hpp"
#include "fixtures.hpp"
#include "io.hpp"
#include "json_records.hpp"
#include "json_writer.hpp"

namespace {

namespace zp = zeb::package;
using Clock = std::chrono::steady_clock;

template <class Record>
struct Family;
template <>
struct Family<zp::Application> {
  static constexpr const char* format = zebpkg::package_format;
  static constexpr const char* payload = "application";
};
template <>
struct Family<zp::ProfileReport> {
  static constexpr const char* format = zebpkg::profile_format;
  static constexpr const char* payload = "report";
};

template <class Record>
std::string document(const Record& record) {
  std::string text;
  zebpkg::Output out(&text);
  zebpkg::write_json_document(out, Family<Record>::format, Family<Record>::payload, record);
  return text;
}

template <class Record>
Record read(const std::string& text) {
  const auto input = zebpkg::Input::from_bytes("<fuzz>", std::vector<std::uint8_t>(text.begin(), text.end()));
  return zebpkg::read_json_document<Record>(input, Family<Record>::format, Family<Record>::payload);
}

struct Verdict {
  std::string outcome;
  std::string failure;  // empty when the reader behaved
};

// Outcomes group by message, numbers and quoted text left out.
std::string shape_of(const std::string& message) {
  const std::size_t after_path = message.find(": ");
  const std::string_view text = after_path == std::string::npos ? std::string_view(message)
                                                                 : std::string_view(message).substr(after_path + 2);
  return zeb::testing::without_numbers(text, 60);
}

template <class Record>
Verdict check(const std::string& text) {
  try {
    const Record record = read<Record>(text);
    const Record again = read<Record>(document(record));
    if (!(again == record)) return {"read", "the records do not survive a JSON round trip"};
    return {"read", {}};
  } catch (const zebpkg::Failure& failure) {
    return {"refused: " + shape_of(failure.message), {}};
  } catch (const std::exception& e) {
    return {"exception", fmt::format("an exception escaped: {}", e.what())};
  }
}

class TextMutator {
 public:
  explicit TextMutator(std::uint64_t seed) : random_(seed) {}

  void mutate(std::string& text, const std::string& other) {
    const int rounds = 1 + static_cast<int>(below(3));
    for (int i = 0; i < rounds; ++i) mutate_once(text, other);
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void mutate_once(std::string& text, const std::string& other) {
    static const std::vector<std::string> tokens = {
        "{", "}", "[", "]", "\"", ":", ",", "\\", "\\u", "\\ud800", "\\udc00", "\\u0000", "0", "-1", "1.5",
        "1e999", "18446744073709551616", "4294967296", "null", "true", "\"x\"", "\"x\":1,", "\"AAAA\"",
        "\"format\"", "\"version\"", "\"tiles\"", "\"data\"", "\"kind\"", "\"Idle\"", "\xff", "\xc3\xa9", "\t", "\n",
        std::string(1, '\0')};
    const std::size_t at = below(text.size() + 1);
    switch (below(6)) {
      case 0:
        if (!text.empty()) text[below(text.size())] = static_cast<char>(below(256));
        break;
      case 1: text.insert(at, tokens[below(tokens.size())]); break;
      case 2: text.erase(at, below(16) + 1); break;
      case 3: {
        const std::size_t length = below(64) + 1;
        text.insert(at, text.substr(at, length));
        break;
      }
      case 4: {  // splice a piece of another document in
        const std::size_t from = below(other.size());
        text.insert(at, other.substr(from, below(256) + 1));
        break;
      }
      default:
        if (!text.empty()) text[below(text.size())] = tokens[below(tokens.size())][0];
    }
  }

  std::mt19937_64 random_;
};

template <class Record>
std::vector<std::string> corpus() {
  if constexpr (std::is_same_v<Record, zp::Application>) {
    return {document(zp::sample()), document(zeb::testing::round_trip_application()),
            document(zeb::testing::full_application())};
  } else {
    return {document(zeb::testing::full_report()), document(zp::ProfileReport{})};
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class Record>
int campaign(double seconds, std::uint64_t seed, const std::string& failures_dir, const std::string& target) {
  auto entries = corpus<Record>();
  TextMutator mutator(seed);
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
    Verdict verdict = check<Record>(text);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    slowest_ms = std::max(slowest_ms, ms);
    if (ms > 1000 && verdict.failure.empty()) verdict.failure = fmt::format("read took {:.0f} ms", ms);
    ++executions;
    auto [it, is_new] = outcomes.try_emplace(verdict.outcome, 0);
    ++it->second;
    if (is_new && entries.size() < 256 && text.size() < (1u << 20)) entries.push_back(text);
    if (!verdict.failure.empty()) {
      ++failures;
      const auto saved = std::filesystem::path(failures_dir) / fmt::format("json-{}-failure-seed{}-{}.json", target, seed, failures);
      std::ofstream(saved, std::ios::binary) << text;
      fmt::print("FAILURE: {}; input saved as {}\n", verdict.failure, saved.string());
    }
  }
  for (const auto& [outcome, count] : outcomes) fmt::print("  {:>10}  {}\n", count, outcome);
  fmt::print("target json-{}: {} executions in {:.0f} s, seed {}, {} distinct outcomes, slowest read {:.1f} ms, {} failures\n",
             target, executions, seconds, seed, outcomes.size(), slowest_ms, failures);
  return failures == 0 ? 0 : 1;
}

int usage() {
  fmt::print(stderr, "usage: zeb-json-fuzz --target package|report (--seconds N [--seed S] [--failures DIR] | --replay FILE)\n");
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
    const Verdict verdict = report ? check<zp::ProfileReport>(text) : check<zp::Application>(text);
    fmt::print("{}: {}{}\n", replay, verdict.outcome, verdict.failure.empty() ? "" : " -- FAILURE: " + verdict.failure);
    return verdict.failure.empty() ? 0 : 1;
  }
  return report ? campaign<zp::ProfileReport>(seconds, seed, failures_dir, target)
                : campaign<zp::Application>(seconds, seed, failures_dir, target);
}
