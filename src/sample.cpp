// The sample package (the default application with one tile of one
// segment) and a profile report of running it.
#include <zeb/package/sample.hpp>

namespace zeb::package {

Application sample() {
  Application app;
  // The segment holds four bytes of data in eight of memory, keeping to the rule that data may be
  // shorter than memory_size but not longer; the entry point is the segment's first address.
  app.tiles.push_back(TileImage{
      .physical_tile = 0,
      .entry_point = 0x4c000,
      .command_address = 0x4c100,
      .diagnostic_address = 0x4c200,
      .segments = {Segment{.address = 0x4c000, .memory_size = 8, .data = {0x01, 0x02, 0x03, 0x04}, .flags = 5}},
  });
  return app;
}

// Runs the four steps six times on tile 0, which gives 24 samples. Nothing is random, so each call
// returns the same report.
ProfileReport sample_report() {
  struct Step {
    ProfileStepKind kind;
    const char* operation;
    const char* kernel;
    std::uint32_t base_cycles;
  };
  constexpr Step steps[] = {{ProfileStepKind::Exchange, "load", "copy", 180},
                            {ProfileStepKind::Compute, "mm", "matmul_f16", 920},
                            {ProfileStepKind::Synchronization, "sync", "barrier", 60},
                            {ProfileStepKind::Idle, "wait", "idle", 25}};
  TileProfile tile{.physical_tile = 0, .samples = {}};
  std::uint32_t cycle = 1000;
  for (std::uint32_t iteration = 0; iteration < 6; ++iteration) {
    for (std::uint32_t index = 0; index < std::size(steps); ++index) {
      const Step& step = steps[index];
      // Varies each duration by up to a quarter of its base: for "load" in iteration 1, 180 + 37 %
      // 46 = 217 cycles.
      const std::uint32_t duration = step.base_cycles + (iteration * 37 + index * 13) % (step.base_cycles / 4 + 1);
      CycleSample sample{.step = {.local_index = index,
                                  .phase = index,
                                  .epoch = iteration,
                                  .operation = step.operation,
                                  .kind = step.kind,
                                  .kernel = step.kernel,
                                  .metadata = {}},
                         .start_cycle = cycle,
                         .end_cycle = cycle + duration};
      // Exchange samples alone carry metadata, so the report has both filled and empty metadata
      // lists.
      if (step.kind == ProfileStepKind::Exchange) sample.step.metadata.push_back({.name = "bytes", .value = "2048"});
      tile.samples.push_back(std::move(sample));
      // The next sample starts where this one ends, also across iterations, so samples neither
      // overlap nor leave gaps.
      cycle += duration;
    }
  }
  return ProfileReport{.clock_hz = 1'850'000'000, .tiles = {std::move(tile)}};
}

}  // namespace zeb::package
