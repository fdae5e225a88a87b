// profile barriers on reports whose answers are known by construction: a
// bulk-synchronous run where one group of tiles straggles in each layer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "zebpkg/run.hpp"

namespace zp = zeb::package;
using nlohmann::json;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

namespace {

constexpr std::uint64_t copy_cycles = 100;
constexpr std::uint64_t restart_cycles = 10;  // from a release to the next layer's first step

struct BspRun {
  std::uint32_t tiles = 8;
  std::uint32_t layers = 3;
  std::uint64_t first_cycle = 1000;
  // The compute cycles of a tile in a layer.
  std::function<std::uint64_t(std::uint32_t, std::uint32_t)> work;
  // Whether a tile passes a layer's barrier (all do unless told).
  std::function<bool(std::uint32_t, std::uint32_t)> passes = [](std::uint32_t, std::uint32_t) { return true; };
  bool epochs = true;  // each layer's steps carry its number as epoch; else all 0
};

// Every tile copies in, computes (kernel gemm_lL), then waits in a
// Synchronization step from its arrival to the layer's release (the last
// arrival); the next layer starts restart_cycles after the release.
zp::ProfileReport bsp_report(const BspRun& run) {
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  std::vector<std::vector<zp::CycleSample>> samples(run.tiles);
  std::uint64_t layer_start = run.first_cycle;
  const auto sample = [](std::uint64_t start, std::uint64_t cycles, zp::ProfileStepKind kind, std::string kernel,
                         std::string operation, std::uint32_t layer, std::uint32_t epoch) {
    return zp::CycleSample{
        .step = {.phase = layer, .epoch = epoch, .operation = operation, .kind = kind, .kernel = kernel},
        .start_cycle = static_cast<std::uint32_t>(start),
        .end_cycle = static_cast<std::uint32_t>(start + cycles)};
  };
  for (std::uint32_t layer = 0; layer < run.layers; ++layer) {
    const std::uint32_t epoch = run.epochs ? layer : 0;
    std::uint64_t release = 0;
    std::vector<std::uint64_t> arrival(run.tiles);
    for (std::uint32_t t = 0; t < run.tiles; ++t) {
      arrival[t] = layer_start + copy_cycles + run.work(t, layer);
      if (run.passes(t, layer)) release = std::max(release, arrival[t]);
    }
    for (std::uint32_t t = 0; t < run.tiles; ++t) {
      const std::string l = std::to_string(layer);
      samples[t].push_back(
          sample(layer_start, copy_cycles, zp::ProfileStepKind::Exchange, "copy_l" + l, "load", layer, epoch));
      samples[t].push_back(sample(layer_start + copy_cycles, run.work(t, layer), zp::ProfileStepKind::Compute,
                                  "gemm_l" + l, "matmul", layer, epoch));
      if (run.passes(t, layer)) {
        samples[t].push_back(sample(arrival[t], release + restart_cycles - arrival[t],
                                    zp::ProfileStepKind::Synchronization, "sync", "barrier", layer, epoch));
      }
    }
    layer_start = std::max(release, *std::max_element(arrival.begin(), arrival.end())) + restart_cycles;
  }
  for (std::uint32_t t = 0; t < run.tiles; ++t)
    report.tiles.push_back({.physical_tile = 100 + t, .samples = samples[t]});
  return report;
}

// Tiles 2k and 2k+1 straggle in layer k: 300 and 200 cycles more than the others' 1000 + 10 t.
std::uint64_t straggling_work(std::uint32_t tile, std::uint32_t layer) {
  const std::uint64_t base = 1000 + 10 * tile;
  if (tile == 2 * layer) return base + 300;
  if (tile == 2 * layer + 1) return base + 200;
  return base;
}

json barriers_json(const zp::ProfileReport& report, std::vector<std::string> options = {}) {
  ScratchDir dir;
  const auto path = dir.path("run.zprof");
  EXPECT_TRUE(report.write_file(path).has_value());
  std::vector<std::string> args{"profile", "barriers", path, "--format", "json"};
  args.insert(args.end(), options.begin(), options.end());
  const auto run = run_zebpkg(args);
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out);
}

}  // namespace

TEST(ZebpkgBarriers, NameTheStragglerWhatItCostAndWhy) {
  const zp::ProfileReport report = bsp_report({.work = straggling_work});
  const json doc = barriers_json(report, {"--late", "2"});
  ASSERT_EQ(doc["rows"].size(), 3u);
  EXPECT_EQ(doc["matched_by"], "order");
  EXPECT_EQ(doc["tiles"], 8);
  std::uint64_t layer_start = 0;       // from the report's start
  std::uint64_t previous_release = 0;  // the run's start, for the first
  std::uint64_t lost = 0, spreads = 0;
  for (std::uint32_t layer = 0; layer < 3; ++layer) {
    SCOPED_TRACE(layer);
    const json& row = doc["rows"][layer];
    std::vector<std::uint64_t> arrivals;
    for (std::uint32_t t = 0; t < 8; ++t) arrivals.push_back(layer_start + copy_cycles + straggling_work(t, layer));
    const std::uint64_t release = *std::max_element(arrivals.begin(), arrivals.end());
    std::vector<std::uint64_t> sorted = arrivals;
    std::sort(sorted.begin(), sorted.end());
    const std::uint64_t median = sorted[3];  // the lower median of eight
    std::uint64_t row_lost = 0;
    for (const std::uint64_t a : arrivals) row_lost += release - a;
    EXPECT_EQ(row["barrier"], layer);
    EXPECT_EQ(row["phase"], layer);
    EXPECT_EQ(row["epoch"], layer);
    EXPECT_EQ(row["tiles"], 8);
    EXPECT_EQ(row["first_arrival"], sorted.front());
    EXPECT_EQ(row["median_arrival"], median);
    EXPECT_EQ(row["release"], release);
    EXPECT_EQ(row["spread_cycles"], release - median);
    EXPECT_EQ(row["lost_cycles"], row_lost);
    EXPECT_NEAR(row["lost_percent"].get<double>(),
                100.0 * static_cast<double>(row_lost) / (8.0 * static_cast<double>(release - previous_release)), 1e-9);
    // The straggling pair, the latest first, with how late after the median.
    ASSERT_EQ(row["last_tiles"].size(), 2u);
    EXPECT_EQ(row["last_tiles"][0]["tile"], 100 + 2 * layer);
    EXPECT_EQ(row["last_tiles"][0]["late_cycles"], release - median);
    EXPECT_EQ(row["last_tiles"][1]["tile"], 100 + 2 * layer + 1);
    EXPECT_EQ(row["last_tiles"][1]["late_cycles"], arrivals[2 * layer + 1] - median);
    // Late because of its own layer's matmul, by what it did more than the median tile.
    EXPECT_EQ(row["cause_kernel"], "gemm_l" + std::to_string(layer));
    EXPECT_EQ(row["cause_operation"], "matmul");
    EXPECT_EQ(row["cause_excess_cycles"], release - median);
    lost += row_lost;
    spreads += release - median;
    layer_start = release + restart_cycles;
    previous_release = release;
  }
  EXPECT_EQ(doc["lost_cycles"], lost);
  EXPECT_EQ(doc["what_if_cycles"], spreads);
  // The path runs through each straggler's work to its release, then the
  // last step of the run (every tile's final Synchronization step ends alike).
  EXPECT_EQ(doc["path_cycles"], doc["span_cycles"]);
  EXPECT_EQ(doc["span_cycles"], layer_start);
  std::uint64_t on_path = 0;
  for (const json& k : doc["path_by_kernel"]) on_path += k["cycles"].get<std::uint64_t>();
  EXPECT_EQ(doc["path_by_kernel"][0]["kernel"], "gemm_l2");  // the last straggler does the most work
  EXPECT_LE(on_path, doc["path_cycles"].get<std::uint64_t>());

  const json by_tile = barriers_json(report, {"--by", "tile", "--late", "2"});
  ASSERT_EQ(by_tile["rows"].size(), 6u);
  for (const json& row : by_tile["rows"]) {
    const std::uint32_t tile = row["tile"].get<std::uint32_t>() - 100;
    EXPECT_EQ(row["times_last"], tile % 2 == 0 ? 1 : 0) << tile;
    EXPECT_EQ(row["times_late"], 1) << tile;
  }
  const json by_kernel = barriers_json(report, {"--by", "kernel", "--top", "3"});
  ASSERT_EQ(by_kernel["rows"].size(), 3u);
  for (const json& row : by_kernel["rows"]) {
    EXPECT_EQ(row["kernel"].get<std::string>().substr(0, 5), "gemm_");
    EXPECT_EQ(row["times_cause"], 1);
  }
}

// The same run with the counters wrapping between arrivals reads alike.
TEST(ZebpkgBarriers, CountersThatWrapBetweenArrivals) {
  const json plain = barriers_json(bsp_report({.work = straggling_work}));
  const json wrapped = barriers_json(bsp_report({.first_cycle = 0xffffffffULL - 1500, .work = straggling_work}));
  EXPECT_EQ(wrapped["rows"], plain["rows"]);
  EXPECT_EQ(wrapped["lost_cycles"], plain["lost_cycles"]);
  EXPECT_EQ(wrapped["path_by_kernel"], plain["path_by_kernel"]);
}

TEST(ZebpkgBarriers, TilesThatPassDifferentNumbers) {
  // Tile 105 leaves before layer 1's barrier.
  BspRun run{.work = straggling_work,
             .passes = [](std::uint32_t t, std::uint32_t layer) { return t != 5 || layer != 1; }};
  const json doc = barriers_json(bsp_report(run));
  EXPECT_EQ(doc["matched_by"], "epoch");
  ASSERT_EQ(doc["rows"].size(), 3u);
  EXPECT_EQ(doc["rows"][0]["tiles"], 8);
  EXPECT_EQ(doc["rows"][1]["tiles"], 7);
  EXPECT_EQ(doc["rows"][1]["epoch"], 1);
  EXPECT_EQ(doc["rows"][2]["tiles"], 8);
  EXPECT_EQ(doc["rows"][2]["last_tiles"][0]["tile"], 104);

  // Without epochs to tell the barriers apart, nothing is paired.
  run.epochs = false;
  ScratchDir dir;
  const auto path = dir.path("run.zprof");
  ASSERT_TRUE(bsp_report(run).write_file(path).has_value());
  const auto refused = run_zebpkg({"profile", "barriers", path});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("tiles pass different numbers of barriers (tile 105 passes 2; 7 tiles pass 3"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(refused.out.empty());
}

TEST(ZebpkgBarriers, NoBarrierOrOneTile) {
  ScratchDir dir;
  zp::ProfileReport none =
      bsp_report({.work = straggling_work, .passes = [](std::uint32_t, std::uint32_t) { return false; }});
  const auto path = dir.path("none.zprof");
  ASSERT_TRUE(none.write_file(path).has_value());
  const auto refused = run_zebpkg({"profile", "barriers", path});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("no Synchronization step"), std::string::npos) << refused.err;
  // A report without samples says so, not that --tiles left them out.
  const auto empty = dir.path("empty.zprof");
  ASSERT_TRUE(zp::ProfileReport{}.write_file(empty).has_value());
  const auto nothing = run_zebpkg({"profile", "barriers", empty});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_NE(nothing.err.find("the report has no samples"), std::string::npos) << nothing.err;

  const json alone = barriers_json(bsp_report({.tiles = 1, .work = straggling_work}));
  ASSERT_EQ(alone["rows"].size(), 3u);
  for (const json& row : alone["rows"]) {
    EXPECT_EQ(row["lost_cycles"], 0);
    EXPECT_EQ(row["spread_cycles"], 0);
    EXPECT_TRUE(row["cause_kernel"].is_null());
  }
  EXPECT_EQ(alone["what_if_cycles"], 0);
  EXPECT_TRUE(alone["costliest"].empty());
}

// Tiles and a cycle window choose what takes part; text and CSV show the same rows.
TEST(ZebpkgBarriers, FiltersAndForms) {
  ScratchDir dir;
  const auto path = dir.path("run.zprof");
  ASSERT_TRUE(bsp_report({.work = straggling_work}).write_file(path).has_value());
  const json some = barriers_json(bsp_report({.work = straggling_work}), {"--tiles", "101-103"});
  EXPECT_EQ(some["tiles"], 3);
  EXPECT_EQ(some["rows"][0]["tiles"], 3);
  EXPECT_EQ(some["rows"][0]["last_tiles"][0]["tile"], 101);  // tile 100, layer 0's worst, is not among them
  // The window takes cycles since the run's start, as releases are printed
  // (the run's first counter is 1000).
  const json all = barriers_json(bsp_report({.work = straggling_work}));
  const std::uint64_t second_release = all["rows"][1]["release"];
  ASSERT_EQ(second_release, 2 * (copy_cycles + 1000 + 300) + restart_cycles + 10 * 2);
  for (const auto& [from, to] :
       {std::pair{second_release, second_release + 1}, std::pair{second_release - 500, second_release + 500}}) {
    const json window = barriers_json(bsp_report({.work = straggling_work}),
                                      {"--from-cycle", std::to_string(from), "--to-cycle", std::to_string(to)});
    ASSERT_EQ(window["rows"].size(), 1u);
    EXPECT_EQ(window["all_barriers"], 3);
    EXPECT_EQ(window["rows"][0], all["rows"][1]);
  }

  const auto text = run_zebpkg({"profile", "barriers", path});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("3 barriers on 8 tiles (matched by order)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("most often last: tile 10"), std::string::npos) << text.out;
  const auto csv = run_zebpkg({"profile", "barriers", path, "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
            "barrier,phase,epoch,tiles_disagree_on,tiles,first_arrival,median_arrival,release,spread_cycles,"
            "lost_cycles,lost_percent,last_tiles,cause_kernel,cause_operation,cause_excess_cycles");
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4);
}

// Tiles that reach a barrier before the previous one released were not held
// back: the waits and shares that follow are said to be odd, once.
TEST(ZebpkgBarriers, StepsThatHoldNoTileBackAreSaidToBeOdd) {
  zp::ProfileReport report;
  for (std::uint32_t t = 0; t < 2; ++t) {
    const auto sync = [](std::uint32_t at) {
      return zp::CycleSample{
          .step = {.kind = zp::ProfileStepKind::Synchronization}, .start_cycle = at, .end_cycle = at + 10};
    };
    report.tiles.push_back(
        {.physical_tile = t, .samples = {sync(100 + 500 * t), sync(200 + 500 * t), sync(300 + 500 * t)}});
  }
  ScratchDir dir;
  const auto path = dir.path("skewed.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto run = run_zebpkg({"profile", "barriers", path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zebpkg: warning: " + path +
                         ": tiles reach 2 barriers before the previous one released (first: barrier 1): those steps "
                         "did not hold the tiles back as barriers do, so waits are counted from arrivals no tile "
                         "waited at, and shares of the chip's cycles can pass 100%\n");
  // A run whose tiles wait at each barrier: no word.
  const auto waiting = dir.path("bsp.zprof");
  ASSERT_TRUE(bsp_report({.work = straggling_work}).write_file(waiting).has_value());
  const auto quiet = run_zebpkg({"profile", "barriers", waiting});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// profile diff --by barrier: the cycles lost at each barrier, and a gate on them.
TEST(ZebpkgBarriers, DiffGatesOnTheCyclesLostAtEachBarrierAndOnTheCriticalPath) {
  ScratchDir dir;
  const auto base = dir.path("base.zprof"), slower = dir.path("slower.zprof");
  ASSERT_TRUE(bsp_report({.work = straggling_work}).write_file(base).has_value());
  // Layer 1's straggler takes 500 cycles more: only barrier 1 costs more.
  const auto slower_work = [](std::uint32_t tile, std::uint32_t layer) {
    return straggling_work(tile, layer) + (tile == 2 && layer == 1 ? 500 : 0);
  };
  ASSERT_TRUE(bsp_report({.work = slower_work}).write_file(slower).has_value());
  const auto same = run_zebpkg({"profile", "diff", base, base, "--by", "barrier", "--fail-above", "0"});
  EXPECT_EQ(same.status, 0) << same.err;
  const auto run =
      run_zebpkg({"profile", "diff", base, slower, "--by", "barrier", "--format", "json", "--fail-above", "5"});
  EXPECT_EQ(run.status, 1) << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["by"], "barrier");
  ASSERT_EQ(doc["rows"].size(), 3u);
  const json& grown = doc["rows"][0];  // the largest change first
  EXPECT_EQ(grown["key"], 1);
  EXPECT_EQ(grown["samples_a"], 8);
  EXPECT_EQ(grown["change_cycles"], 7 * 500);  // every other tile waits 500 cycles more
  EXPECT_EQ(grown["p50_b"].get<std::uint64_t>(), grown["p50_a"].get<std::uint64_t>() + 500);
  EXPECT_TRUE(grown["over_limit"].get<bool>());
  EXPECT_FALSE(doc["rows"][1]["over_limit"].get<bool>());
  EXPECT_NE(run.err.find("profile diff: barrier \"1\""), std::string::npos) << run.err;

  // On the critical path, only layer 1's kernel grew, by the straggler's 500 cycles, in one stretch.
  const auto path =
      run_zebpkg({"profile", "diff", base, slower, "--by", "path", "--format", "json", "--fail-above", "5"});
  EXPECT_EQ(path.status, 1) << path.err;
  const json on_path = json::parse(path.out);
  ASSERT_GE(on_path["rows"].size(), 3u);
  const json& kernel = on_path["rows"][0];
  EXPECT_EQ(kernel["key"], "gemm_l1");
  EXPECT_EQ(kernel["samples_a"], 1);
  EXPECT_EQ(kernel["cycles_a"], 1000 + 10 * 2 + 300);
  EXPECT_EQ(kernel["change_cycles"], 500);
  EXPECT_EQ(kernel["p50_b"], 1000 + 10 * 2 + 300 + 500);
  for (std::size_t i = 1; i < on_path["rows"].size(); ++i) EXPECT_EQ(on_path["rows"][i]["change_cycles"], 0) << i;
  EXPECT_NE(path.err.find("profile diff: path \"gemm_l1\""), std::string::npos) << path.err;
}

// The whole chip's counters on one axis: a tile whose counter wrapped
// before the others' neither loses nor makes anyone lose 2^32 cycles.
TEST(ZebpkgBarriers, ATilePastTheWrapCostsWhatItCost) {
  const json doc = barriers_json(zeb::test::wrapping_report());
  ASSERT_EQ(doc["rows"].size(), 1u);
  EXPECT_EQ(doc["rows"][0]["release"], 46'000);
  EXPECT_EQ(doc["rows"][0]["lost_cycles"], 15 * 6'000);
  EXPECT_EQ(doc["rows"][0]["last_tiles"][0]["tile"], 3);
  EXPECT_EQ(doc["span_cycles"], 54'000);
}

// Where every tile came on the same cycle nobody waited: no tile was last
// there, in any grouping.
TEST(ZebpkgBarriers, ABarrierNobodyWaitedAtHasNoLastTile) {
  ScratchDir dir;
  const auto path = dir.path("run.zprof");
  ASSERT_TRUE(zeb::test::one_straggler_report().write_file(path).has_value());
  const auto text = run_zebpkg({"profile", "barriers", path});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\nmost often last: tile 5 (1 of 5)\n"), std::string::npos) << text.out;
  const json by_tile = barriers_json(zeb::test::one_straggler_report(), {"--by", "tile"});
  ASSERT_EQ(by_tile["rows"].size(), 1u) << by_tile.dump();
  EXPECT_EQ(by_tile["rows"][0]["tile"], 5);
  EXPECT_EQ(by_tile["rows"][0]["times_last"], 1);
  EXPECT_EQ(by_tile["rows"][0]["times_late"], 1);
  EXPECT_EQ(by_tile["rows"][0]["cost_cycles"], 15 * 700);
  const json rows = barriers_json(zeb::test::one_straggler_report())["rows"];
  for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k]["last_tiles"].empty(), k != 2) << k;
  const json by_kernel = barriers_json(zeb::test::one_straggler_report(), {"--by", "kernel"});
  ASSERT_EQ(by_kernel["rows"].size(), 1u);
  EXPECT_EQ(by_kernel["rows"][0]["times_cause"], 1);
}

// --tiles shows the tiles chosen; their barriers release when the chip's
// last tile arrives, shown or not.
TEST(ZebpkgBarriers, ChosenTilesWaitForTheWholeChip) {
  // Tile 2 arrives at the first barrier at 1600, the others at 1000.
  const json doc = barriers_json(zeb::test::two_barrier_report(), {"--tiles", "0-1"});
  EXPECT_EQ(doc["tiles"], 2);
  ASSERT_EQ(doc["rows"].size(), 2u);
  EXPECT_EQ(doc["rows"][0]["release"], 1600);
  EXPECT_EQ(doc["rows"][0]["lost_cycles"], 2 * 600);
  EXPECT_TRUE(doc["rows"][0]["last_tiles"].empty());
  EXPECT_EQ(doc["rows"][1]["lost_cycles"], 400);
  EXPECT_EQ(doc["lost_cycles"], 2 * 600 + 400);
  const json by_tile = barriers_json(zeb::test::two_barrier_report(), {"--tiles", "0-1", "--by", "tile"});
  ASSERT_EQ(by_tile["rows"].size(), 1u);
  EXPECT_EQ(by_tile["rows"][0]["tile"], 0);
  EXPECT_EQ(by_tile["rows"][0]["times_last"], 1);
}

// Every thread count writes the same bytes.
TEST(ZebpkgBarriers, EveryThreadCountWritesTheSameBytes) {
  ScratchDir dir;
  const auto path = dir.path("run.zprof");
  BspRun run{.tiles = 300, .layers = 20, .work = [](std::uint32_t t, std::uint32_t layer) {
               return 1000 + (t * 37 + layer * 11) % 97;
             }};
  ASSERT_TRUE(bsp_report(run).write_file(path).has_value());
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--by", "tile", "--format", "json"}, {"--by", "kernel", "--tiles", "3-150"}}) {
    std::vector<std::string> args{"--threads=1", "profile", "barriers", path};
    args.insert(args.end(), options.begin(), options.end());
    const auto serial = run_zebpkg(args);
    ASSERT_EQ(serial.status, 0) << serial.err;
    for (const char* threads : {"2", "8"}) {
      args[0] = std::string("--threads=") + threads;
      const auto parallel = run_zebpkg(args);
      EXPECT_EQ(parallel.status, 0);
      EXPECT_EQ(parallel.out, serial.out) << threads;
    }
  }
}

// profile diff --by barrier pairs the barriers as profile barriers matched
// them: by epoch, a barrier the candidate lost is gone, not compared with
// the next.
TEST(ZebpkgBarriers, DiffPairsBarriersByEpochWhereTheyWereMatchedByEpoch) {
  ScratchDir dir;
  const auto base = dir.path("base.zprof"), candidate = dir.path("candidate.zprof");
  const auto uneven = [](std::uint32_t tile, std::uint32_t layer) { return 1000 + 10 * tile + 50 * layer; };
  // A: every tile passes layers 0 to 3 (matched by order). B: no tile passes
  // layer 1's barrier, and tile 104 not layer 3's either (matched by epoch).
  ASSERT_TRUE(bsp_report({.layers = 4, .work = uneven}).write_file(base).has_value());
  ASSERT_TRUE(
      bsp_report({.layers = 4,
                  .work = uneven,
                  .passes = [](std::uint32_t t, std::uint32_t layer) { return layer != 1 && (layer != 3 || t != 4); }})
          .write_file(candidate)
          .has_value());
  const auto run = run_zebpkg({"profile", "diff", base, candidate, "--by", "barrier", "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zebpkg: warning: " + candidate + ": its barriers were matched by epoch, " + base +
                         "'s by order: barriers are paired by epoch\n");
  std::map<std::uint64_t, json> by_key;
  const json doc = json::parse(run.out);
  for (const json& row : doc["rows"]) by_key[row["key"].get<std::uint64_t>()] = row;
  ASSERT_EQ(by_key.size(), 4u) << run.out;
  EXPECT_EQ(by_key[1]["status"], "gone");
  for (const std::uint64_t epoch : {0, 1, 2, 3}) EXPECT_EQ(by_key[epoch]["epoch"], epoch) << epoch;
  EXPECT_EQ(by_key[2]["samples_b"], 8);
  EXPECT_EQ(by_key[3]["samples_a"], 8);
  EXPECT_EQ(by_key[3]["samples_b"], 7);
  // The same barrier of both: the same spread (tile 107 is last at each).
  EXPECT_EQ(by_key[2]["p50_a"], by_key[2]["p50_b"]);
  const auto table = run_zebpkg({"profile", "diff", base, base, "--by", "barrier"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.err, "");
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')).find("barrier  epoch"), 0u) << table.out;
}

// Tiles named last that came before the median came 0 cycles after it (not
// 2^64 less a few); the tile that came first kept nobody waiting.
TEST(ZebpkgBarriers, LastTilesBeforeTheMedianCameNoCyclesAfterIt) {
  const json doc = barriers_json(bsp_report({.work = straggling_work}), {"--late", "8"});
  for (const json& row : doc["rows"]) {
    SCOPED_TRACE(row["barrier"].get<std::uint64_t>());
    ASSERT_EQ(row["last_tiles"].size(), 7u);  // all but the first to arrive
    for (const json& tile : row["last_tiles"]) EXPECT_LE(tile["late_cycles"], row["spread_cycles"]);
    EXPECT_EQ(row["last_tiles"].back()["late_cycles"], 0);
  }
}
