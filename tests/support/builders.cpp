/*
 * Builds applications and reports by hand, with numbers a test can check against, and turns them
 * into bytes. Segments and slices are placed as offsets from the window's base; samples follow one
 * another on a 32-bit cycle counter that some reports run past 2^32. The builders share no state,
 * so equal arguments give equal values. package_bytes and report_bytes write a value through the
 * library, and invalid_message gives a refusal as text to compare.
 */
#include "support/builders.hpp"

#include <gtest/gtest.h>

namespace zeb::test {

using namespace zeb::package;

std::vector<std::uint8_t> package_bytes(const Application& app) {
  std::vector<std::uint8_t> bytes;
  auto written = app.write(bytes);
  // A failed write fails the test without stopping it, so the caller still gets whatever bytes
  // were left. The error is read only on failure, as the streamed part is not evaluated otherwise.
  EXPECT_TRUE(written.has_value()) << written.error();
  return bytes;
}

Application known_memory_application() {
  constexpr std::uint32_t w = format::tile_memory_base;
  constexpr std::uint32_t quarter = format::tile_memory_size / 4;
  Application app;
  app.tiles.push_back({.physical_tile = 1});
  // The last segment's size is what remains of the window from 0x8000 on, so that it ends with the
  // window whatever size the format sets.
  app.tiles.push_back(
      {.physical_tile = 2,
       .segments = {
           {.address = w, .memory_size = 0x1000, .data = {1}, .flags = 5},
           {.address = w + 0x1800, .memory_size = 0x1000, .data = std::vector<std::uint8_t>(0x400, 7), .flags = 6},
           {.address = w + 0x5800, .memory_size = 0x800, .flags = 1},
           {.address = w + 0x8000, .memory_size = format::tile_memory_size - 0x8000}}});
  app.tiles.push_back(
      {.physical_tile = 3,
       .segments = {{.address = w, .memory_size = 0x2000, .data = std::vector<std::uint8_t>(0x2000, 3), .flags = 6}}});
  Binding weight{.name = "w"};
  // Slice i starts where slice i - 1 ends, so the four leave no gap and do not overlap. They reach
  // the window's end only if its size divides by 4.
  for (std::uint32_t i = 0; i < 4; ++i)
    weight.slices.push_back({.tile = 1, .tile_address = w + i * quarter, .size = quarter});
  app.weights.push_back(weight);
  app.inputs.push_back({.name = "x", .slices = {{.tile = 3, .tile_address = w + 0x1000, .size = 0x2000}}});
  return app;
}

Application code_and_data_application(std::uint32_t tiles, std::uint32_t code_growth) {
  constexpr std::uint32_t w = format::tile_memory_base;
  const std::uint32_t code = 0x1000 + code_growth;
  Application app;
  Binding weight{.name = "w"};
  for (std::uint32_t t = 0; t < tiles; ++t) {
    // With a growth of 0x200, data covers [W+0x1200, W+0x5200) and the slice [W+0x5200, W+0x5A00):
    // both move, and neither changes size.
    app.tiles.push_back({.physical_tile = t,
                         .segments = {{.address = w, .memory_size = code, .flags = 5},
                                      {.address = w + code, .memory_size = 0x4000, .flags = 6}}});
    weight.slices.push_back({.tile = t, .tile_address = w + code + 0x4000, .size = 0x800});
  }
  app.weights.push_back(weight);
  return app;
}

Application relaid_application(bool moved) {
  constexpr std::uint32_t w = format::tile_memory_base;
  // Added to the data and the slice but not to the code: data goes from W+0x2000 to W+0x12000, the
  // slice from W+0x8000 to W+0x18000, and code stays at W.
  const std::uint32_t shift = moved ? 0x10000 : 0;
  Application app;
  Binding input{.name = "x"};
  for (std::uint32_t t = 0; t < 16; ++t) {
    app.tiles.push_back({.physical_tile = t,
                         .segments = {{.address = w, .memory_size = 0x1000, .flags = 5},
                                      {.address = w + 0x2000 + shift, .memory_size = 0x3000, .flags = 6}}});
    input.slices.push_back({.tile = t, .tile_address = w + 0x8000 + shift, .size = 0x100});
  }
  app.inputs.push_back(input);
  return app;
}

ProfileReport two_barrier_report() {
  ProfileReport report;
  report.clock_hz = 1'000'000'000;
  const auto sample = [](ProfileStepKind kind, std::uint32_t start, std::uint32_t end, const char* operation) {
    return CycleSample{
        .step = {.operation = operation, .kind = kind, .kernel = "k"}, .start_cycle = start, .end_cycle = end};
  };
  for (std::uint32_t t = 0; t < 4; ++t) {
    // Where each compute sample ends and the wait begins, so arriving late shortens the wait: tile
    // 2 waits 100 cycles at the first barrier and the others 700; tile 0 waits 100 at the second
    // and the others 500.
    const std::uint32_t first = t == 2 ? 1600 : 1000, second = t == 0 ? 3000 : 2600;
    report.tiles.push_back({.physical_tile = t,
                            .samples = {sample(ProfileStepKind::Compute, 0, first, "a"),
                                        sample(ProfileStepKind::Synchronization, first, 1700, "sync"),
                                        sample(ProfileStepKind::Compute, 1700, second, "b"),
                                        sample(ProfileStepKind::Synchronization, second, 3100, "sync")}});
  }
  return report;
}

ProfileReport wrapping_report() {
  ProfileReport report;
  report.clock_hz = 1'000'000'000;
  constexpr std::uint32_t start = 0xFFFF'FFFFu - 4'999;  // 5,000 cycles before 2^32
  for (std::uint32_t t = 0; t < 16; ++t) {
    // Unsigned sums wrap modulo 2^32: tile 3 starts at 1,000 and arrives at 41,000, the others
    // arrive at 35,000, and the waits end at 49,000. The others' work samples thus end below their
    // start, and only a 32-bit difference gives their 40,000 cycles.
    const std::uint32_t first = t == 3 ? start + 6'000 : start;  // tile 3: past the wrap
    const std::uint32_t arrival = first + 40'000;
    report.tiles.push_back(
        {.physical_tile = t,
         .samples = {{.step = {.operation = "work", .kind = ProfileStepKind::Compute, .kernel = "k"},
                      .start_cycle = first,
                      .end_cycle = arrival},
                     {.step = {.operation = "sync", .kind = ProfileStepKind::Synchronization, .kernel = "k"},
                      .start_cycle = arrival,
                      .end_cycle = start + 54'000}}});
  }
  return report;
}

ProfileReport one_straggler_report() {
  ProfileReport report;
  report.clock_hz = 1'000'000'000;
  // The tiles must exist before the loop, which goes layer by layer and appends to each in turn;
  // this keeps a tile's samples in time order.
  report.tiles.resize(16);
  std::uint32_t layer_start = 5'000;
  for (std::uint32_t layer = 0; layer < 5; ++layer) {
    // Layers start at 5,000, 6,100, 7,200, 9,000 and 10,100. Layer 2 releases at 8,900, when tile
    // 5 arrives; the others arrive at 8,200 and so synchronize for 800 cycles against its 100.
    const std::uint32_t release = layer_start + 1'000 + (layer == 2 ? 700 : 0);
    for (std::uint32_t t = 0; t < 16; ++t) {
      const std::uint32_t arrival = layer_start + 1'000 + (layer == 2 && t == 5 ? 700 : 0);
      report.tiles[t].physical_tile = t;
      report.tiles[t].samples.push_back({.step = {.operation = "work", .kind = ProfileStepKind::Compute, .kernel = "k"},
                                         .start_cycle = layer_start,
                                         .end_cycle = arrival});
      report.tiles[t].samples.push_back(
          {.step = {.operation = "sync", .kind = ProfileStepKind::Synchronization, .kernel = "k"},
           .start_cycle = arrival,
           .end_cycle = release + 100});
    }
    layer_start = release + 100;
  }
  return report;
}

ProfileReport many_tile_report() {
  ProfileReport report;
  report.clock_hz = 1'000'000'000;
  constexpr ProfileStepKind kinds[] = {ProfileStepKind::Compute, ProfileStepKind::Exchange,
                                       ProfileStepKind::Synchronization, ProfileStepKind::Idle};
  for (std::uint32_t t = 0; t < 600; ++t) {
    // 37 and 600 share no factor, so each number below 600 comes up once: the second tile is
    // numbered 37, the eighteenth 29.
    TileProfile tile{.physical_tile = (t * 37) % 600};
    std::uint32_t cycle = t % 97 == 96 ? 300 : 0xFFFF'FF00u;  // 300 cycles after 2^32 - 256
    for (std::uint32_t s = 0; s < 40; ++s) {
      const std::uint32_t length = 20 + (s * 7 + t) % 50;
      CycleSample sample{.step = {.local_index = s,
                                  .phase = s / 8,
                                  .epoch = s / 20,
                                  .operation = "op" + std::to_string((s + t) % 5),
                                  .kind = kinds[(s + t) % 4],
                                  .kernel = "kernel" + std::to_string(s % 3)},
                         .start_cycle = cycle,
                         .end_cycle = cycle + length};
      if (s % 10 == 0) sample.step.metadata.push_back({.name = "bytes", .value = std::to_string(s * 64)});
      // A gap of 2 cycles follows sample 5, so starting 5 earlier overlaps it by 3. The end and
      // the later samples stay where they were.
      if (t == 5 && s == 6) sample.start_cycle -= 5;
      tile.samples.push_back(std::move(sample));
      cycle += length + s % 3;
    }
    report.tiles.push_back(std::move(tile));
  }
  return report;
}

ProfileReport placeholder_kernel_report() {
  ProfileReport report;
  report.clock_hz = 1'000'000'000;
  report.tiles.push_back(
      {.physical_tile = 0,
       .samples = {{.step = {.operation = "a", .kernel = ""}, .start_cycle = 0, .end_cycle = 30},
                   {.step = {.operation = "b", .kernel = "(no kernel)"}, .start_cycle = 30, .end_cycle = 50}}});
  return report;
}

std::vector<std::uint8_t> report_bytes(const ProfileReport& report) {
  std::vector<std::uint8_t> bytes;
  auto written = report.write(bytes);
  EXPECT_TRUE(written.has_value()) << written.error();
  return bytes;
}

std::string invalid_message(const PackageError& error) {
  // Any other error comes back in angle brackets, so a failed comparison shows what it was.
  if (const auto* invalid = std::get_if<PackageError::Invalid>(&error.value)) return invalid->message;
  return "<not Invalid: " + fmt::format("{}", error) + ">";
}

}  // namespace zeb::test
