// The views' oracle: opening a view of some bytes must fail exactly when
// reading them fails, with an equal error, and when it succeeds the view's
// records, its accessors and its tile images must equal what the reader
// gives. Shared by the tests and the mutation campaign.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zeb::testing {

// Empty when the application view and the reader agree on `bytes`; otherwise
// what differs.
std::string application_view_disagreement(std::span<const std::uint8_t> bytes);
std::string report_view_disagreement(std::span<const std::uint8_t> bytes);

}  // namespace zeb::testing
