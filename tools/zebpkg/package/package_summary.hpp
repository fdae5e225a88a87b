// What `zebpkg info` says about a package, as data: built from a view in one
// pass (no segment data is touched), then rendered as text or as JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zeb/package.hpp>

namespace zebpkg {

struct TileSummary {
  std::uint32_t physical_tile = 0;
  std::uint64_t segments = 0;
  std::uint64_t loaded_bytes = 0;
  std::uint64_t zero_filled_bytes = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> address_range = {};  // [low, high), when there are segments
};

struct BindingSummary {
  const char* kind = "";  // "input", "output" or "weight"
  std::string_view name = {};
  std::string_view dtype = {};
  std::vector<std::uint32_t> shape = {};
  std::uint64_t slices = 0;
};

struct CallSummary {
  std::string_view name = {};
  std::uint32_t command = 0;
  std::uint32_t phases = 0;
  std::uint32_t invocations = 0;
  std::uint64_t inputs = 0;
  std::uint64_t input_batches = 0;
  std::uint64_t outputs = 0;
  std::uint64_t output_batches = 0;
};

// Strings are views into the package's view, which must outlive the summary.
struct PackageSummary {
  std::string file = {};
  std::string_view compiler_version = {};
  std::uint64_t segments = 0;
  std::uint64_t loaded_bytes = 0;
  std::uint64_t zero_filled_bytes = 0;
  std::vector<TileSummary> tiles = {};
  std::vector<BindingSummary> bindings = {};
  zeb::package::HostExchangeRef host_exchange = {};
  std::uint64_t page_bytes = 0;  // saturates
  std::vector<CallSummary> calls = {};
  zeb::package::ListView<zeb::package::EntryPointRef> entry_points = {};
  zeb::package::ListView<zeb::package::DeviceConfigWrite> device_config_writes = {};
  std::uint64_t plan_tiles = 0;
  std::uint64_t plan_steps = 0;
  std::array<std::uint64_t, zeb::package::step_kinds.size()> plan_steps_by_kind{};  // indexed by ProfileStepKind
};

[[nodiscard]] PackageSummary summarize(const std::string& file, const zeb::package::ApplicationView& app);
[[nodiscard]] std::string render_text(const PackageSummary& summary);
class Output;
void render_json(const PackageSummary& summary, Output& out);

}  // namespace zebpkg
