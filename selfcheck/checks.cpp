// The named checks, alphabetical as they are registered and reported.
#include <array>
#include <cstdint>
#include <vector>

#include <zeb/package.hpp>

#include "assertions.hpp"

namespace zp = zeb::package;

// Round trip of one tile with a sample for each of the four step kinds, so a kind that was lost or
// swapped on the way through write and read would show up in the final comparison.
TEST(tests, profile_round_trip) {
  constexpr std::array kinds{zp::ProfileStepKind::Exchange, zp::ProfileStepKind::Compute,
                             zp::ProfileStepKind::Synchronization, zp::ProfileStepKind::Idle};
  zp::ProfileReport profile{.clock_hz = 1500000000, .tiles = {zp::TileProfile{.physical_tile = 17}}};
  for (std::uint32_t i = 0; i < kinds.size(); ++i) {
    // The start lies just below 2^32 and the end just above zero, as when a 32-bit cycle counter
    // wraps during a step. For i = 0 that is 0xfffffff5 to 7, which is 11 + 7 = 18 cycles modulo
    // 2^32, and the other samples give 18 too. The end being smaller than the start must therefore
    // survive the trip unchanged.
    profile.tiles[0].samples.push_back(zp::CycleSample{
        .step = {.local_index = i,
                 .phase = 5,
                 .epoch = 8,
                 .operation = "accumulate",
                 .kind = kinds[i],
                 .kernel = "gemm_f32_accumulate",
                 .metadata = {{.name = "innerBlock", .value = "8"}}},
        .start_cycle = 0xfffffff5u + i,
        .end_cycle = i + 7,
    });
  }
  std::vector<std::uint8_t> encoded;
  const auto written = profile.write(encoded);
  CHECK_OK(written);
  const auto decoded = zp::ProfileReport::read(encoded);
  // Ends the test on an error, so the dereference below is reached only when there is a value.
  CHECK_OK(decoded);
  CHECK_EQUAL(*decoded, profile);
}

TEST(tests, rejects_ambiguous_device_configuration) {
  zp::Application app = zp::sample();
  // Two different values for the same offset 4: the result would depend on which write came last,
  // so validation has to refuse the pair.
  app.device_config_writes = {{.offset = 4, .value = 1}, {.offset = 4, .value = 2}};
  CHECK_THAT(!app.validate().has_value(), "app.validate().is_err()");
}

TEST(tests, rejects_implicit_host_batches) {
  // The list of batch ends is empty in all three calls, so the outcome turns on the last argument:
  // 1 is refused for inputs and outputs alike, while 0 is accepted.
  const zp::HostCall call{.name = "explicit-batches", .invocations = 1};
  CHECK_THAT(!zp::validate_host_batch_ends(call, "input", {}, 1).has_value(),
             R"(validate_host_batch_ends(&call, "input", &[], 1).is_err())");
  CHECK_THAT(!zp::validate_host_batch_ends(call, "output", {}, 1).has_value(),
             R"(validate_host_batch_ends(&call, "output", &[], 1).is_err())");
  CHECK_THAT(zp::validate_host_batch_ends(call, "input", {}, 0).has_value(),
             R"(validate_host_batch_ends(&call, "input", &[], 0).is_ok())");
}

TEST(tests, rejects_overlapping_segments) {
  zp::Application app = zp::sample();
  // An exact copy covers the same addresses as its original, the plainest case of overlap.
  const zp::Segment duplicate = app.tiles[0].segments[0];
  app.tiles[0].segments.push_back(duplicate);
  CHECK_THAT(!app.validate().has_value(), "app.validate().is_err()");
}

TEST(tests, round_trip_and_reconstruct) {
  zp::Application app = zp::sample();
  app.device_config_writes.push_back({.offset = 0x4018, .value = 0xc000000d});
  // The lists agree with each other, because write validates before it emits anything. The single
  // invocation has one batch per direction, ending at 2 for the two inputs and at 1 for the one
  // output. The second input ends at 0x1000 + 0x10, inside page 1 with its size of 0x2000.
  app.host_exchange = zp::HostExchange{
      .startup_mark = 1,
      .command_page = 0,
      .command_offset = 0,
      .pages = {{.index = 0, .size = 0x1000}, {.index = 1, .size = 0x2000}},
      .attach_order = {0, 1},
      .calls = {zp::HostCall{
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
  std::vector<std::uint8_t> encoded;
  const auto written = app.write(encoded);
  CHECK_OK(written);
  const auto decoded = zp::Application::read(encoded);
  CHECK_OK(decoded);
  CHECK_EQUAL(*decoded, app);
  const auto image = decoded->tile_image(0);
  CHECK_OK(image);
  const std::vector<std::uint8_t> expected{0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00};
  // Has to come before the next check, which forms begin() + 8 and would run past the end of a
  // shorter image.
  CHECK_THAT(image->size() >= 8, "image->size() >= 8");
  CHECK_EQUAL(std::vector<std::uint8_t>(image->begin(), image->begin() + 8), expected);
}
