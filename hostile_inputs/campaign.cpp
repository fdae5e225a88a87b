/*
 * Turns a campaign's command line into checked options and reduces an outcome's text to a shape
 * that can be compared between runs.
 */
#include "campaign.hpp"

#include <cstdlib>

namespace zeb::testing {

std::optional<CampaignOptions> parse_campaign_options(int argc, char** argv) {
  CampaignOptions options;
  if (argc % 2 == 0) return std::nullopt;  // flags come in pairs
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--target")
      options.target = argv[i + 1];
    else if (flag == "--seconds")
      options.seconds = std::atof(argv[i + 1]);
    else if (flag == "--seed")
      options.seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--failures")
      options.failures_dir = argv[i + 1];
    else if (flag == "--replay")
      options.replay = argv[i + 1];
    else
      return std::nullopt;
  }
  if (options.target != "package" && options.target != "report") return std::nullopt;
  // A text that atof cannot read gives 0, so "--seconds abc" ends here; a replay needs no
  // duration.
  if (options.replay.empty() && options.seconds <= 0) return std::nullopt;
  return options;
}

std::string without_numbers(std::string_view text, std::size_t length) {
  std::string shape;
  bool in_number = false;
  // The cut comes before the collapse, so length counts characters of the input: "tile 12 of 7"
  // becomes "tile # of #".
  for (char c : text.substr(0, length)) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && !in_number) shape += '#';
    if (!digit) shape += c;
    in_number = digit;
  }
  return shape;
}

}  // namespace zeb::testing
