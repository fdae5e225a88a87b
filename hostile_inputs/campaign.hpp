// What the mutation campaigns share: their command line and how they name
// an outcome.
//
//   PROGRAM --target package|report --seconds N [--seed S] [--failures DIR]
//   PROGRAM --target package|report --replay FILE
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeb::testing {

struct CampaignOptions {
  std::string target;  // "package" or "report"
  std::string replay;  // a saved input to run once, or empty
  std::string failures_dir = "fuzz-failures";
  double seconds = 0;
  std::uint64_t seed = 1;

  [[nodiscard]] bool report() const { return target == "report"; }
};

// The options, or nothing when the command line is not one of the two forms.
[[nodiscard]] std::optional<CampaignOptions> parse_campaign_options(int argc, char** argv);

// The first `length` characters of `text` with every run of digits shown as
// '#', so that outcomes differing only in numbers group together.
[[nodiscard]] std::string without_numbers(std::string_view text, std::size_t length);

}  // namespace zeb::testing
