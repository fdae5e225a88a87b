// The records of an application package.
//
// Plain values: every record owns its strings and arrays, refers to other
// records only by number, and compares field by field (order counts).
// Validation, not the model, enforces the references between them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include <zeb/package/error.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

// What a tile does during a profile step. The numbers are the wire numbers.
enum class ProfileStepKind : std::uint8_t {
  Exchange = 0,
  Compute = 1,
  Synchronization = 2,
  Idle = 3,
};

// Every step kind, by number: whatever needs an entry per kind (names,
// colours, counters, bindings) sizes and fills itself from this one list.
inline constexpr std::array step_kinds{ProfileStepKind::Exchange, ProfileStepKind::Compute,
                                       ProfileStepKind::Synchronization, ProfileStepKind::Idle};
static_assert(
    [] {
      for (std::size_t i = 0; i < step_kinds.size(); ++i) {
        if (static_cast<std::size_t>(step_kinds[i]) != i) return false;
      }
      return true;
    }(),
    "step_kinds lists every kind once, by number");

// One loadable piece of a tile's memory. Bytes past `data` up to
// `memory_size` start as zero.
struct Segment {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::vector<std::uint8_t> data = {};
  std::uint32_t flags = 0;  // carried

  bool operator==(const Segment&) const = default;
};

// The executable image of one tile.
struct TileImage {
  std::uint32_t physical_tile = 0;       // unique within an application
  std::uint32_t entry_point = 0;         // carried
  std::uint32_t command_address = 0;     // carried
  std::uint32_t diagnostic_address = 0;  // carried
  std::vector<Segment> segments = {};

  bool operator==(const TileImage&) const = default;
};

// One piece of a host-visible tensor, placed in one tile's memory.
struct RegionSlice {
  std::uint32_t tile = 0;  // a TileImage::physical_tile
  std::uint32_t tile_address = 0;
  std::uint64_t file_offset = 0;  // carried
  std::uint64_t size = 0;

  bool operator==(const RegionSlice&) const = default;
};

// A host-visible tensor (input, output or weight) and where its pieces live.
struct Binding {
  std::string name = {};                  // non-empty, unique across inputs, outputs and weights
  std::string dtype = {};                 // carried
  std::vector<std::uint32_t> shape = {};  // carried
  std::vector<RegionSlice> slices = {};

  bool operator==(const Binding&) const = default;
};

// One page of host memory.
struct HostPage {
  std::uint32_t index = 0;  // unique within the exchange
  std::uint64_t size = 0;

  bool operator==(const HostPage&) const = default;
};

// One piece of a host call's input or output, placed in a host page.
struct HostSlice {
  std::uint32_t page = 0;  // a HostPage::index
  std::uint64_t page_offset = 0;
  std::uint64_t file_offset = 0;  // carried
  std::uint64_t size = 0;

  bool operator==(const HostSlice&) const = default;
};

// One host call with its batched inputs and outputs.
struct HostCall {
  std::string name = {};
  std::uint32_t command = 0;  // carried
  std::uint32_t phases = 0;   // carried
  std::vector<HostSlice> inputs = {};
  std::vector<HostSlice> outputs = {};
  std::uint32_t invocations = 0;  // at least 1 in a valid application
  // Strictly increasing exclusive end indices that cut the slices into
  // batches; the last equals the slice count; empty exactly when there are
  // no slices.
  std::vector<std::uint32_t> input_batch_ends = {};
  std::vector<std::uint32_t> output_batch_ends = {};

  bool operator==(const HostCall&) const = default;
};

// How the host and the device exchange data.
struct HostExchange {
  std::uint32_t startup_mark = 0;  // carried
  std::uint32_t command_page = 0;  // a HostPage::index
  std::uint64_t command_offset = 0;
  std::vector<HostPage> pages = {};
  std::vector<std::uint32_t> attach_order = {};  // HostPage::index values
  std::vector<HostCall> calls = {};

  bool operator==(const HostExchange&) const = default;
};

// A named way into the program; every field is carried.
struct EntryPoint {
  std::string name = {};
  std::uint32_t command = 0;
  std::uint32_t external_syncs = 0;

  bool operator==(const EntryPoint&) const = default;
};

// One write of a 32-bit device configuration register.
struct DeviceConfigWrite {
  std::uint32_t offset = 0;  // a multiple of 4, unique within an application
  std::uint32_t value = 0;

  bool operator==(const DeviceConfigWrite&) const = default;
};

// A name/value pair attached to a profile step; carried.
struct ProfileMetadata {
  std::string name = {};
  std::string value = {};

  bool operator==(const ProfileMetadata&) const = default;
};

// One planned (or measured) step of a tile's program.
struct ProfileStep {
  std::uint32_t local_index = 0;  // equals the position in a valid plan
  std::uint32_t phase = 0;        // carried
  std::uint32_t epoch = 0;        // carried
  std::string operation = {};     // carried
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string kernel = {};                     // carried
  std::vector<ProfileMetadata> metadata = {};  // carried

  bool operator==(const ProfileStep&) const = default;
};

// The profiling plan of one tile.
struct TileProfilePlan {
  std::uint32_t physical_tile = 0;  // a TileImage::physical_tile
  std::vector<ProfileStep> steps = {};

  bool operator==(const TileProfilePlan&) const = default;
};

// Root of an application package.
//
//   zeb::package::Application app = zeb::package::sample();
//   std::vector<std::uint8_t> bytes;
//   if (auto written = app.write(bytes); !written) { /* written.error() */ }
//   auto appOrErr = zeb::package::Application::read(bytes);
struct Application {
  std::string compiler_version = "0.1.0";  // carried into the header
  std::vector<TileImage> tiles = {};
  std::vector<Binding> inputs = {};
  std::vector<Binding> outputs = {};
  std::vector<Binding> weights = {};
  HostExchange host_exchange = {};
  std::vector<EntryPoint> entry_points = {};
  std::vector<DeviceConfigWrite> device_config_writes = {};
  std::vector<TileProfilePlan> profile_tiles = {};  // at most one per tile

  bool operator==(const Application&) const = default;

  // Checks the structural rules; the first broken rule is reported as
  // PackageError::Invalid. Logs nothing and changes nothing.
  [[nodiscard]] Result<void> validate() const;

  // Validates, then appends one framed package to `out`. Nothing is appended
  // when validation fails.
  [[nodiscard]] Result<void> write(std::vector<std::uint8_t>& out) const;
  // Validates, then writes one framed package to `out`. A stream that fails
  // is reported as PackageError::Capnp; bytes it accepted stay there. The
  // stream is neither flushed nor closed.
  [[nodiscard]] Result<void> write(std::ostream& out) const;
  // Writes the package to a file, replacing it. Opening failures are
  // PackageError::Io.
  [[nodiscard]] Result<void> write_file(const std::filesystem::path& path) const;

  // Reads the package at the start of `bytes`; bytes after it are ignored.
  // Unaligned buffers are copied once; aligned ones are read in place.
  // Work and memory are linear in `bytes.size()`: the message may traverse at
  // most about twice its own words (see capnp_reader_options()).
  [[nodiscard]] static Result<Application> read(std::span<const std::uint8_t> bytes);
  // Reads exactly one framed package from `in` and leaves the stream right
  // after it. Memory grows with the bytes that actually arrive, never with
  // what a segment table announces.
  [[nodiscard]] static Result<Application> read(std::istream& in);
  // Reads the package in a file (mapped when it is a regular file).
  [[nodiscard]] static Result<Application> read_file(const std::filesystem::path& path);

  // The flat memory image of one tile, from its lowest segment address to the
  // end of its highest-reaching segment, zeros where no data lies. Does not
  // validate. The load base is tile_load_base().
  [[nodiscard]] Result<std::vector<std::uint8_t>> tile_image(std::uint32_t physical_tile) const;
};

}  // namespace zeb::package
#pragma GCC visibility pop
