/*
 * Builds package and report records in memory as plain values, with no message bytes involved. One
 * package extends what sample() returns; the other package and the report are written out in full,
 * pairing ordinary values with empty lists, empty texts and numbers at the edge of their width. A
 * field that gets dropped, narrowed or reordered on a round trip then shows up as a difference.
 */
#include "fixtures.hpp"

#include <string>

namespace zeb::testing {

using namespace zeb::package;

Application round_trip_application() {
  Application app = sample();
  app.device_config_writes.push_back({.offset = 0x4018, .value = 0xc000000d});
  // Both inputs lie inside page 1 (0x1000 + 0x10 is below 0x2000) and follow each other in the
  // file. The batch ends count slices: 2 closes one batch of both inputs, 1 closes the single
  // output's.
  app.host_exchange = HostExchange{
      .startup_mark = 1,
      .command_page = 0,
      .command_offset = 0,
      .pages = {{.index = 0, .size = 0x1000}, {.index = 1, .size = 0x2000}},
      .attach_order = {0, 1},
      .calls = {HostCall{
          .name = "batched",
          .command = 2,
          .phases = 4,
          .inputs = {{.page = 1, .page_offset = 0, .file_offset = 0, .size = 0x10},
                     {.page = 1, .page_offset = 0x1000, .file_offset = 0x10, .size = 0x10}},
          .outputs = {{.page = 1, .page_offset = 0, .file_offset = 0, .size = 0x20}},
          .invocations = 1,
          .input_batch_ends = {2},
          .output_batch_ends = {1},
      }},
  };
  return app;
}

Application full_application() {
  Application app;
  app.compiler_version = "zebcc 4.2.0-ü";
  // The segments cover data shorter than its memory (3 bytes in 0x20), no data at all, and data
  // that fills its memory exactly. The last one ends at 0xe7ff0 + 0x10 = 0xe8000, where the first
  // slice of w0 ends too.
  app.tiles = {
      TileImage{
          .physical_tile = 7,
          .entry_point = 0x4c010,
          .command_address = 0x4c100,
          .diagnostic_address = 0x4c200,
          .segments =
              {{.address = 0x4c000, .memory_size = 0x20, .data = {1, 2, 3}, .flags = 5},
               {.address = 0x50000, .memory_size = 0, .data = {}, .flags = 0xffffffff},
               {.address = 0xe7ff0, .memory_size = 0x10, .data = std::vector<std::uint8_t>(16, 0xab), .flags = 1}}},
      TileImage{
          .physical_tile = 0xffffffff, .entry_point = 1, .command_address = 2, .diagnostic_address = 3, .segments = {}},
  };
  // The slice size matches the shape: 4 * 128 values of 4 bytes are 0x800. Its file offset is
  // 2^32, which a 32-bit field would turn into 0.
  app.inputs = {Binding{.name = "tokens",
                        .dtype = "i32",
                        .shape = {4, 128},
                        .slices = {{.tile = 7, .tile_address = 0x60000, .file_offset = 0x1'0000'0000, .size = 0x800}}}};
  app.outputs = {Binding{.name = "logits", .dtype = "f16", .shape = {}, .slices = {}}};
  // The slices name the higher tile first, so sorting them by tile would change the record.
  app.weights = {Binding{.name = "w0",
                         .dtype = "bf16",
                         .shape = {1},
                         .slices = {{.tile = 0xffffffff, .tile_address = 0x4c000, .file_offset = 9, .size = 0x9c000},
                                    {.tile = 7, .tile_address = 0x70000, .file_offset = 10, .size = 0}}}};
  // The first call's input ends exactly at the size of page 9: 0xfffffffffffffff0 + 0xf is 2^64 -
  // 1, and one byte more would wrap to 0. The attach order repeats page 9 and is unsorted, so it
  // must be kept as a sequence, not as a set. The second call's two outputs form two batches,
  // ending at 1 and 2.
  app.host_exchange = HostExchange{
      .startup_mark = 0xdeadbeef,
      .command_page = 3,
      .command_offset = 0xffc,
      .pages = {{.index = 3, .size = 0x1000}, {.index = 9, .size = 0xffffffffffffffff}},
      .attach_order = {9, 3, 9},
      .calls = {HostCall{.name = "first",
                         .command = 11,
                         .phases = 2,
                         .inputs = {{.page = 9, .page_offset = 0xfffffffffffffff0, .file_offset = 1, .size = 0xf}},
                         .outputs = {},
                         .invocations = 3,
                         .input_batch_ends = {1},
                         .output_batch_ends = {}},
                HostCall{.name = "second",
                         .command = 12,
                         .phases = 0,
                         .inputs = {},
                         .outputs = {{.page = 3, .page_offset = 0, .file_offset = 2, .size = 8},
                                     {.page = 3, .page_offset = 8, .file_offset = 3, .size = 8}},
                         .invocations = 0xffffffff,
                         .input_batch_ends = {},
                         .output_batch_ends = {1, 2}}},
  };
  // The second entry is empty in every field shown but still counts as an element.
  app.entry_points = {{.name = "main", .command = 1, .external_syncs = 2},
                      {.name = "", .command = 0, .external_syncs = 0}};
  app.device_config_writes = {{.offset = 0, .value = 1}, {.offset = 0xfffffffc, .value = 0xffffffff}};
  app.profile_tiles = {TileProfilePlan{
      .physical_tile = 7,
      .steps = {ProfileStep{.local_index = 0,
                            .phase = 1,
                            .epoch = 2,
                            .operation = "load",
                            .kind = ProfileStepKind::Exchange,
                            .kernel = "copy",
                            .metadata = {{.name = "bytes", .value = "2048"}, {.name = "", .value = ""}}},
                ProfileStep{.local_index = 1,
                            .phase = 3,
                            .epoch = 4,
                            .operation = "mm",
                            .kind = ProfileStepKind::Idle,
                            .kernel = "",
                            .metadata = {}}}}};
  return app;
}

ProfileReport full_report() {
  ProfileReport report{.clock_hz = 1'850'000'000, .tiles = {}};
  for (std::uint32_t tile : {3u, 0xffffffffu}) {
    TileProfile profile{.physical_tile = tile, .samples = {}};
    for (std::uint8_t kind = 0; kind < 4; ++kind) {
      // Each sample ends at a lower number than it starts, as when a 32-bit cycle counter wraps in
      // between: kind 1 runs from 0xfffffff1 to 100, which is 115 cycles modulo 2^32.
      profile.samples.push_back(CycleSample{
          .step = {.local_index = kind,
                   .phase = tile,
                   .epoch = 2,
                   .operation = "op" + std::to_string(kind),
                   .kind = static_cast<ProfileStepKind>(kind),
                   .kernel = "kernel-ß",
                   .metadata = {{.name = "k", .value = std::to_string(kind)}}},
          .start_cycle = 0xfffffff0u + kind,
          .end_cycle = kind * 100u,
      });
    }
    report.tiles.push_back(profile);
  }
  // A tile without samples, placed after a higher tile number so that the list is not in ascending
  // order.
  report.tiles.push_back(TileProfile{.physical_tile = 5, .samples = {}});
  return report;
}

}  // namespace zeb::testing
