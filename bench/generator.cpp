/*
 * Builds packages and profile reports in memory from nothing but the size arguments, so equal
 * arguments give equal content. A package starts from its byte count, which fixes the number of
 * tiles; the segments are then filled, and the bindings and profiling plans are spread over that
 * tile count. One generator state runs through the segments in order, so the bytes of a tile
 * depend on those filled before it. Reports are built separately, by moving a cycle counter
 * forward on each tile.
 */
#include "generator.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace zeb::bench {

namespace zp = zeb::package;

namespace {

constexpr std::uint64_t tile_budget = 600 * 1024;

// Steps a 64-bit linear congruential generator once per eight bytes and leaves `state` advanced,
// so the next segment continues the sequence instead of repeating it.
std::vector<std::uint8_t> pseudo_random_bytes(std::size_t size, std::uint64_t& state) {
  std::vector<std::uint8_t> bytes(size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    std::memcpy(bytes.data() + i, &state, 8);
  }
  // The tail reuses the last state without a new step: for size 20, two steps fill bytes 0 to 15
  // and bytes 16 to 19 are the low four bytes of the second state.
  for (; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(state >> (8 * (i % 8)));
  return bytes;
}

// One 32 KiB slice per index of the first dimension: 256 * 64 values of two bytes are 0x8000
// bytes, which keeps shape, slice size and file offsets in step. Tile numbers wrap at
// `tile_count`, which must not be zero.
zp::Binding binding(std::string name, std::uint32_t first_tile, std::uint32_t tiles, std::uint32_t tile_count) {
  zp::Binding b{.name = std::move(name), .dtype = "f16", .shape = {tiles, 256, 64}, .slices = {}};
  for (std::uint32_t i = 0; i < tiles; ++i) {
    b.slices.push_back(
        {.tile = (first_tile + i) % tile_count, .tile_address = 0xe0000, .file_offset = i * 0x8000ULL, .size = 0x8000});
  }
  return b;
}

}  // namespace

zp::Application realistic_application(std::uint64_t segment_bytes) {
  // Rounds up so that no tile exceeds the budget: 256 MiB gives 437 tiles of 614268 bytes, and the
  // division below drops 340 bytes. The minimum of 1 keeps a request for zero bytes from dividing
  // by zero.
  const auto tile_count =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (segment_bytes + tile_budget - 1) / tile_budget));
  const std::uint64_t per_tile = segment_bytes / tile_count;
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  zp::Application app;
  app.compiler_version = "zebcc 1.8.0";
  app.tiles.reserve(tile_count);
  for (std::uint32_t t = 0; t < tile_count; ++t) {
    // code, read-only data, initialised data, then zero-filled scratch.
    const std::uint64_t code = per_tile / 4, rodata = per_tile / 4, data = per_tile - code - rodata;
    zp::TileImage tile{.physical_tile = t,
                       .entry_point = 0x4c000,
                       .command_address = 0x4c040,
                       .diagnostic_address = 0x4c080,
                       .segments = {}};
    std::uint32_t address = 0x4c000;
    for (std::uint64_t size : {code, rodata, data}) {
      tile.segments.push_back({.address = address,
                               .memory_size = static_cast<std::uint32_t>(size),
                               .data = pseudo_random_bytes(size, state),
                               .flags = 5});
      // The next segment starts on a 256-byte boundary: a size of 153567 moves the address by
      // 153600.
      address += static_cast<std::uint32_t>((size + 255) / 256 * 256);
    }
    tile.segments.push_back({.address = address, .memory_size = 0x4000, .data = {}, .flags = 6});
    app.tiles.push_back(std::move(tile));
  }
  for (std::uint32_t i = 0; i < 8; ++i)
    app.inputs.push_back(binding("input" + std::to_string(i), i * 16, 16, tile_count));
  for (std::uint32_t i = 0; i < 4; ++i)
    app.outputs.push_back(binding("output" + std::to_string(i), i * 16 + 7, 16, tile_count));
  // Starts lie 3 tiles apart but spans are 16 long, so neighbouring weights share tiles, unlike
  // the inputs, which start 16 apart.
  for (std::uint32_t i = 0; i < 64; ++i)
    app.weights.push_back(binding("weight" + std::to_string(i), i * 3, 16, tile_count));

  zp::HostExchange& x = app.host_exchange;
  x.startup_mark = 0x5a5a;
  for (std::uint32_t p = 0; p < 16; ++p) {
    x.pages.push_back({.index = p, .size = 1 << 20});
    x.attach_order.push_back(p);
  }
  for (std::uint32_t c = 0; c < 4; ++c) {
    zp::HostCall call{.name = "call" + std::to_string(c), .command = c, .phases = 2, .invocations = 1};
    for (std::uint32_t i = 0; i < 8; ++i)
      call.inputs.push_back({.page = c, .page_offset = i * 0x1000ULL, .file_offset = i * 0x1000ULL, .size = 0x1000});
    for (std::uint32_t i = 0; i < 4; ++i)
      call.outputs.push_back(
          {.page = 8 + c, .page_offset = i * 0x1000ULL, .file_offset = i * 0x1000ULL, .size = 0x1000});
    // The last batch end equals the number of transfers pushed above, 8 inputs and 4 outputs, so
    // the loops and these lists change together.
    call.input_batch_ends = {4, 8};
    call.output_batch_ends = {4};
    x.calls.push_back(std::move(call));
  }
  app.entry_points = {{.name = "main", .command = 1, .external_syncs = 2},
                      {.name = "reset", .command = 2, .external_syncs = 0}};
  for (std::uint32_t r = 0; r < 32; ++r) app.device_config_writes.push_back({.offset = 0x4000 + 4 * r, .value = r});
  for (std::uint32_t t = 0; t < tile_count; ++t) {
    zp::TileProfilePlan plan{.physical_tile = t, .steps = {}};
    for (std::uint32_t s = 0; s < 8; ++s) {
      plan.steps.push_back({.local_index = s,
                            .phase = s / 2,
                            .epoch = 0,
                            .operation = "matmul",
                            .kind = static_cast<zp::ProfileStepKind>(s % 4),
                            .kernel = "gemm_f16",
                            .metadata = {{.name = "block", .value = "64"}}});
    }
    app.profile_tiles.push_back(std::move(plan));
  }
  return app;
}

zp::ProfileReport realistic_report(std::uint32_t tiles, std::uint32_t samples_per_tile) {
  static const char* operations[] = {"load", "matmul", "softmax", "store"};
  static const char* kernels[] = {"copy_in", "gemm_f16", "softmax_f16", "copy_out"};
  zp::ProfileReport report{.clock_hz = 1'850'000'000, .tiles = {}};
  report.tiles.reserve(tiles);
  for (std::uint32_t t = 0; t < tiles; ++t) {
    zp::TileProfile tile{.physical_tile = t, .samples = {}};
    tile.samples.reserve(samples_per_tile);
    // Staggers the tiles' starts. Four samples advance the counter by 3000 cycles, so 10000
    // samples take 7.5 million, well within 32 bits.
    std::uint32_t cycle = t * 977;
    for (std::uint32_t s = 0; s < samples_per_tile; ++s) {
      const std::uint32_t k = s % 4;
      tile.samples.push_back({.step = {.local_index = s,
                                       .phase = s / 4,
                                       .epoch = s / 1000,
                                       .operation = operations[k],
                                       .kind = static_cast<zp::ProfileStepKind>(k),
                                       .kernel = kernels[k],
                                       .metadata = {{.name = "block", .value = "64"}}},
                              .start_cycle = cycle,
                              .end_cycle = cycle + 400 + k * 100});
      // Leaves 200 idle cycles after each sample: on tile 0, sample 5 runs from 3600 to 4100 and
      // sample 6 starts at 4300.
      cycle += 600 + k * 100;
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

}  // namespace zeb::bench
