// zebpkg profile sample, info and diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "zebpkg/run.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

// The round trip comes first: what profile sample writes must read back equal to sample_report(),
// since other tests here build on that report in memory and take its figures for granted. The
// figures that info prints are then checked against that same file.
TEST(ZebpkgProfileRuns, SampleAndInfo) {
  ScratchDir dir;
  const auto path = dir.path("run.zprof");
  ASSERT_EQ(run_zebpkg({"profile", "sample", "-o", path}).status, 0);
  const auto read = zp::ProfileReport::read_file(path);
  ASSERT_TRUE(read.has_value()) << read.error();
  // The whole report is compared, not just its counts, so a field lost on the way through the file
  // fails here.
  EXPECT_EQ(*read, zp::sample_report());

  const auto info = run_zebpkg({"profile", "info", path});
  ASSERT_EQ(info.status, 0) << info.err;
  // The span is the last end less the first start, 8912 - 1000 = 7912 cycles, and at 1.85 GHz that
  // is 7912 / 1850 = 4.277 us.
  EXPECT_EQ(info.out, "report: " + path +
                          "\nclock: 1850000000 Hz\ntiles: 1\nsamples: 24\n"
                          "cycles: 1000..8912 (7912 cycles, 4.277 us)\n");
  const auto as_json = nlohmann::json::parse(run_zebpkg({"profile", "info", "--json", path}).out);
  EXPECT_EQ(as_json["span_cycles"], 7912);
  EXPECT_EQ(as_json["samples"], 24);
  // Every profile command works on it.
  EXPECT_EQ(run_zebpkg({"profile", "summary", path}).status, 0);
  EXPECT_EQ(run_zebpkg({"profile", "trace", path, "-o", dir.path("trace.json")}).status, 0);
}

// The second report is the first with known edits, so that each figure of the diff can be worked
// out by hand. The text, CSV and JSON forms are checked on the same pair of files, and so is the
// gate that --fail-above sets.
TEST(ZebpkgProfileRuns, DiffListsTheLargestChangesFirst) {
  ScratchDir dir;
  zp::ProfileReport before = zp::sample_report();
  zp::ProfileReport after = before;
  std::uint32_t later = 0;  // longer idle steps push what follows on, so that no sample overlaps another
  for (auto& sample : after.tiles[0].samples) {
    // Both ends move by what earlier idle steps added, before this sample's own change is made.
    // The other order would shift an idle step by its own growth and lengthen nothing but the gap
    // before it.
    sample.start_cycle += later;
    sample.end_cycle += later;
    // Only the end moves, so a shorter Compute step leaves a gap behind it and the next sample
    // keeps its start. The kernel's total falls from 6153 to 5553.
    if (sample.step.kind == zp::ProfileStepKind::Compute) sample.end_cycle -= 100;  // 6 x 100 fewer
    if (sample.step.kind == zp::ProfileStepKind::Idle) {
      sample.end_cycle += 10;  // 6 x 10 more
      // Counted after this sample has been moved, so the 10 cycles reach only the samples that
      // follow. After six idle steps the shift is 60.
      later += 10;
    }
  }
  // The kernel is in the second report only, which makes its row new. The other samples end by
  // 8912 + 60 = 8972 at the latest, so starting at 9000 it overlaps none of them.
  after.tiles[0].samples.push_back(
      {.step = {.kind = zp::ProfileStepKind::Exchange, .kernel = "dma"}, .start_cycle = 9000, .end_cycle = 9050});
  ASSERT_TRUE(before.write_file(dir.path("a.zprof")).has_value());
  ASSERT_TRUE(after.write_file(dir.path("b.zprof")).has_value());

  const auto table = run_zebpkg({"profile", "diff", dir.path("a.zprof"), dir.path("b.zprof")});
  ASSERT_EQ(table.status, 0) << table.err;
  // Rows go by the size of the change whatever its sign: 600, 60, 50, then the two zeros by name.
  // With six samples to a kernel the nearest rank of p50 is the 3rd and that of both p95 and p99
  // the 6th, which is why those two columns agree.
  EXPECT_EQ(table.out,
            "kernel      samples_a  samples_b  cycles_a  cycles_b  change_cycles  change_percent  status  p50_a  "
            "p50_b  p95_a  p95_b  p99_a  p99_b\n"
            "matmul_f16          6          6      6153      5553           -600           -9.75           1007    "
            "907   1118   1018   1118   1018\n"
            "idle                6          6       169       229            +60          +35.50             28     "
            "38     31     41     31     41\n"
            "dma                 0          1         0        50            +50               -     new      -     "
            "50      -     50      -     50\n"
            "barrier             6          6       415       415             +0           +0.00             69     "
            "69     75     75     75     75\n"
            "copy                6          6      1175      1175             +0           +0.00            190    "
            "190    217    217    217    217\n");
  // CSV names its columns as JSON does and keeps its numbers numbers.
  const auto csv = run_zebpkg({"profile", "diff", "--format", "csv", dir.path("a.zprof"), dir.path("b.zprof")});
  // The inner find stops at the end of the header and the outer one at the end of the next line,
  // so the text compared is the header and the first row.
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n', csv.out.find('\n') + 1)),
            "key,samples_a,samples_b,cycles_a,cycles_b,change_cycles,change_percent,status,p50_a,p50_b,p95_a,p95_b,"
            "p99_a,p99_b\n"
            "matmul_f16,6,6,6153,5553,-600,-9.751340809361286,,1007,907,1118,1018,1118,1018");
  // What a new group lacks is left empty rather than written as 0: its percentage and its three
  // percentiles in A. The table shows a dash in the same places.
  EXPECT_NE(csv.out.find("\ndma,0,1,0,50,+50,,new,,50,,50,,50\n"), std::string::npos) << csv.out;
  const auto as_json = nlohmann::json::parse(
      run_zebpkg({"profile", "diff", "--format", "json", dir.path("a.zprof"), dir.path("b.zprof")}).out);
  // Row 2 by the order checked above, after matmul_f16 and idle.
  const auto& dma = as_json["rows"][2];
  // The key has to be there with a null value: operator[] on a const json does not add a missing
  // key, and reading one that is absent is undefined.
  EXPECT_EQ(dma["change_percent"], nullptr);
  EXPECT_EQ(dma["status"], "new");
  EXPECT_EQ(dma["p50_a"], nullptr);
  EXPECT_EQ(dma["p99_b"], 50);
  EXPECT_EQ(as_json["rows"][0]["change_cycles"], -600);
  // Without --fail-above the key is still written, as null.
  EXPECT_EQ(as_json["fail_above_percent"], nullptr);
  // The key column is put in by hand because the loop over the JSON row skips it.
  std::vector<std::string> csv_columns, json_columns{"key"};
  // Cuts the header at its commas. The view points into csv.out and shrinks from the front; at the
  // last name there is no comma left, so the view is set to empty, which ends the loop.
  for (std::string_view header(csv.out.data(), csv.out.find('\n')); !header.empty();) {
    const auto comma = header.find(',');
    csv_columns.emplace_back(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
  }
  // The columns left out are those that this CSV, made with no gate and at one clock, does not
  // have. A us_ column is dropped only while it is null, so one with a value would have to be in
  // the CSV too.
  for (const auto& [name, value] : as_json["rows"][0].items()) {
    // (tables show over_limit under a gate, the times when compared in time)
    if (name != "key" && name != "over_limit" && !(name.starts_with("us_") && value.is_null())) {
      json_columns.push_back(name);
    }
  }
  // Both lists are sorted since only the set of names has to agree: the CSV has them in display
  // order, while a json object of the default kind is walked in the order of its keys.
  std::sort(csv_columns.begin(), csv_columns.end());
  std::sort(json_columns.begin(), json_columns.end());
  EXPECT_EQ(csv_columns, json_columns);
  // One report is not enough for a diff: a usage error, status 2.
  EXPECT_EQ(run_zebpkg({"profile", "diff", dir.path("a.zprof")}).status, 2);

  // The gate: exit 1 when a group grew by more than the limit; a new group
  // always counts; trouble is 2.
  const struct {
    const char* by;
    const char* limit;
    int status;
    // Text that must occur in what the command writes there, not the whole of it: at a limit of 4
    // the Idle group is over as well, but only Exchange is looked for.
    const char* names;  // on standard error
  } gates[] = {
      {"kind", "40", 0, ""},
      {"kind", "35.6", 0, ""},
      {"kind", "35", 1, "kind \"Idle\": 169 cycles -> 229 (+35.50%, more than 35%)"},
      {"kind", "4", 1, "kind \"Exchange\": 1175 cycles -> 1225 (+4.26%, more than 4%)"},
      {"kernel", "1000", 1, "kernel \"dma\": 0 cycles -> 50 (new, more than 1000%)"},
      {"kernel", "ten", 2, "--fail-above: a percentage, 0 or more, is expected"},
  };
  for (const auto& gate : gates) {
    SCOPED_TRACE(std::string(gate.by) + " " + gate.limit);
    const auto gated = run_zebpkg(
        {"profile", "diff", "--by", gate.by, "--fail-above", gate.limit, dir.path("a.zprof"), dir.path("b.zprof")});
    EXPECT_EQ(gated.status, gate.status) << gated.err;
    EXPECT_NE(gated.err.find(gate.names), std::string::npos) << gated.err;
    // An empty string is found in any text, so for the gates that pass the check above says
    // nothing. This one does: a passing gate must print nothing at all.
    if (gate.status == 0) {
      EXPECT_EQ(gated.err, "");
    }
  }
  // A file that cannot be read gives 2, not the 1 of a broken limit, so a script can tell a slower
  // run from one that was never compared.
  EXPECT_EQ(run_zebpkg({"profile", "diff", "--fail-above", "0", dir.path("a.zprof"), dir.path("missing.zprof")}).status,
            2);
}

// A group with samples of no cycles in A is there, not new; the JSON says
// which limit was applied and which rows broke it; runs at two clocks are
// compared in time unless --in cycles, with a word that their cycles last
// differently, and report --baseline judges them as profile diff does.
TEST(ZebpkgProfileRuns, DiffSaysWhatItCompared) {
  ScratchDir dir;
  // Two samples on one tile. Work starts at 100, leaving room for sync to grow to 40 without
  // overlapping it. In a, sync lasts 0 cycles and work 100; in b they last 40 and 110.
  const auto run = [](std::uint64_t clock_hz, std::uint32_t zero_length_end, std::uint32_t work_end) {
    zp::ProfileReport report;
    report.clock_hz = clock_hz;
    report.tiles.push_back({.physical_tile = 0,
                            .samples = {{.step = {.kernel = "sync"}, .start_cycle = 0, .end_cycle = zero_length_end},
                                        {.step = {.kernel = "work"}, .start_cycle = 100, .end_cycle = work_end}}});
    return report;
  };
  ASSERT_TRUE(run(1'000'000'000, 0, 200).write_file(dir.path("a.zprof")).has_value());
  ASSERT_TRUE(run(2'000'000'000, 40, 210).write_file(dir.path("b.zprof")).has_value());
  const std::string a = dir.path("a.zprof"), b = dir.path("b.zprof");
  struct Case {
    std::vector<std::string> in;
    std::string said, measure;
    bool work_over;          // work takes 10% more cycles, 45% less time
    double work_change = 0;  // percent
  };
  // The first two cases expect the same answers, which makes time the default when the clocks
  // differ. In time, work goes from 100 cycles at 1 GHz, 0.100 us, to 110 at 2 GHz, 0.055 us: 45%
  // less. In cycles it is 10% more, over the limit of 5.
  for (const Case& c : {Case{{}, "compared in time (us)", "time", false, -45},
                        Case{{"--in", "time"}, "compared in time (us)", "time", false, -45},
                        Case{{"--in", "cycles"}, "compared in cycles, which last differently", "cycles", true, 10}}) {
    std::vector<std::string> args{"profile", "diff", "--format", "json", "--fail-above", "5", a, b};
    args.insert(args.end(), c.in.begin(), c.in.end());
    const auto diff = run_zebpkg(args);
    EXPECT_EQ(diff.status, 1) << c.measure;  // sync grew from no cycles
    EXPECT_NE(diff.err.find("b.zprof: ran at 2000000000 Hz, " + a + " at 1000000000 Hz: " + c.said + "\n"),
              std::string::npos)
        << diff.err;
    // The same growth in the unit of the comparison: 40 cycles at 2 GHz are 0.020 us. The wording
    // differs from that of a new group, because A does have a sample of sync.
    EXPECT_NE(diff.err.find(c.measure == "time" ? "kernel \"sync\": 0.000 us -> 0.020 (none in A's samples"
                                                : "kernel \"sync\": 0 cycles -> 40 (none in A's samples"),
              std::string::npos)
        << diff.err;
    const auto document = nlohmann::json::parse(diff.out);
    EXPECT_EQ(document["in"], c.measure);
    EXPECT_EQ(document["fail_above_percent"], 5.0);
    EXPECT_EQ(document["clock_hz_a"], 1'000'000'000);
    EXPECT_EQ(document["clock_hz_b"], 2'000'000'000);
    const auto& rows = document["rows"];  // (largest change first: in time, work's)
    ASSERT_EQ(rows.size(), 2u);
    // The order depends on the measure. In time, work changes by 0.045 us and sync by 0.020, so
    // work leads; in cycles, sync changes by 40 and work by 10, so sync does. Both rows are found
    // through this flag.
    const bool sync_first = rows[0]["key"] == "sync";
    EXPECT_EQ(sync_first, c.measure == "cycles");
    const auto& sync = rows[sync_first ? 0 : 1];
    const auto& work = rows[sync_first ? 1 : 0];
    EXPECT_EQ(sync["key"], "sync");
    EXPECT_EQ(sync["status"], "");
    // There is no percentage of a total of 0, yet the row is over the limit all the same: any
    // growth from nothing counts.
    EXPECT_EQ(sync["change_percent"], nullptr);
    EXPECT_EQ(sync["p50_a"], 0);
    EXPECT_EQ(sync["over_limit"], true);
    EXPECT_EQ(work["key"], "work");
    EXPECT_EQ(work["over_limit"], c.work_over);
    EXPECT_NEAR(work["change_percent"].get<double>(), c.work_change, 1e-9);
    // The time columns have values only when time is what was compared.
    EXPECT_EQ(work["us_b"].is_null(), c.measure == "cycles");

    // The page takes the newer run as its subject and the older as its baseline, the reverse of
    // the order in which profile diff names them.
    std::vector<std::string> page{"report", b, "--baseline", a, "--fail-above", "5", "-o", dir.path("page.html")};
    page.insert(page.end(), c.in.begin(), c.in.end());
    const auto judged = run_zebpkg(page);
    // Sync alone is enough for status 1 in each case, so whether work was judged over the limit
    // shows only in the messages, which the next check reads.
    EXPECT_EQ(judged.status, 1) << judged.err;
    EXPECT_EQ(judged.err.find("kernel \"work\"") != std::string::npos, c.work_over) << judged.err;
  }

  const auto text = run_zebpkg({"profile", "diff", "--fail-above", "20", a, b});
  EXPECT_NE(text.out.find("us_b"), std::string::npos) << text.out;
  // The line break in the text sought pins over_limit as the last column of the header.
  EXPECT_NE(text.out.find("over_limit\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\nsync "), std::string::npos) << text.out;
  // Looked for in the whole output, so neither a status nor a column name may contain the word.
  EXPECT_EQ(text.out.find("new"), std::string::npos) << text.out;
  EXPECT_EQ(run_zebpkg({"profile", "diff", "--in", "cycles", a, b}).out.find("us_b"), std::string::npos);

  // A run without a clock has no time: trouble where one is needed, and never a pass.
  ASSERT_TRUE(run(0, 40, 210).write_file(dir.path("c.zprof")).has_value());
  const std::string c = dir.path("c.zprof");
  // The unknown clock is refused on either side of a comparison: as B, as both reports with --in
  // time, and as the subject of a page. The message has to name the file that lacks the clock,
  // which is c in each case.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"profile", "diff", a, c},
                                               {"profile", "diff", "--in", "time", c, c},
                                               {"report", c, "--baseline", a, "-o", dir.path("page.html")}}) {
    const auto refused = run_zebpkg(args);
    EXPECT_EQ(refused.status, 2) << args.back();
    EXPECT_NE(refused.err.find(c + ": cannot compare in time: ran at an unknown clock (0 Hz); --in cycles compares "
                                   "cycles anyway"),
              std::string::npos)
        << refused.err;
  }
  // Counts of cycles need no clock, so the same pair is compared when cycles are asked for.
  EXPECT_EQ(run_zebpkg({"profile", "diff", "--in", "cycles", a, c}).status, 0);

  // A run that recorded nothing (a crashed one) passes no gate, either way round; without one it is compared.
  zp::ProfileReport crashed{.clock_hz = 1'000'000'000, .tiles = {{.physical_tile = 0}}};
  ASSERT_TRUE(crashed.write_file(dir.path("crashed.zprof")).has_value());
  const std::string none = dir.path("crashed.zprof");
  // With no samples each group would have shrunk to 0, which no limit on growth would catch. Hence
  // status 2, whichever side the empty report is on.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"profile", "diff", "--fail-above", "5", a, none},
        {"profile", "diff", "--fail-above", "5", none, a},
        {"report", none, "--baseline", a, "--fail-above", "5", "-o", dir.path("page.html")}}) {
    const auto refused = run_zebpkg(args);
    EXPECT_EQ(refused.status, 2) << args[1];
    EXPECT_NE(refused.err.find(none + ": the report holds no sample, as a run that crashed before its first step "
                                      "leaves it: no gate passes it"),
              std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(run_zebpkg({"profile", "diff", a, none}).status, 0);
}

// Nearest-rank percentiles of the step durations, by every grouping.
TEST(ZebpkgProfileRuns, PercentilesOfStepDurations) {
  ScratchDir dir;
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  // The reference goes into the tile held by report.tiles, so no other tile may be added while it
  // is in use: the vector could move its elements.
  auto& samples = report.tiles.emplace_back().samples;
  std::uint32_t cycle = 0;
  for (std::uint32_t duration = 100; duration >= 1; --duration) {  // 1..100 cycles, in no sorted order
    // 37 and 100 share no factor, so the 100 values of duration give each remainder once, and with
    // the 1 added each length from 1 to 100 occurs once: 100 gives 1, 99 gives 64, 98 gives 27.
    const std::uint32_t shuffled = (duration * 37) % 100 + 1;
    samples.push_back({.step = {.phase = 2, .epoch = shuffled % 2, .kind = zp::ProfileStepKind::Compute, .kernel = "k"},
                       .start_cycle = cycle,
                       .end_cycle = cycle + shuffled});
    // Each sample starts where the one before it ended, so none overlap.
    cycle += shuffled;
  }
  // A group of one sample, for which each percentile is that sample's own 7 cycles. Its epoch is
  // left at the default, 0.
  samples.push_back({.step = {.phase = 7, .kernel = "j"}, .start_cycle = cycle, .end_cycle = cycle + 7});
  const auto path = dir.path("run.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());

  const auto by_kernel =
      nlohmann::json::parse(run_zebpkg({"profile", "summary", "--by", "kernel", "--format", "json", path}).out);
  ASSERT_EQ(by_kernel["rows"].size(), 2u);
  const auto& k = by_kernel["rows"][0];
  EXPECT_EQ(k["key"], "k");
  // With the lengths 1 to 100 the value at a rank is the rank itself: p50 is the 50th, p95 the
  // 95th and p99 the 99th. A method that interpolates between neighbours would not give these
  // whole numbers.
  EXPECT_EQ(std::vector<int>({k["p50_cycles"], k["p95_cycles"], k["p99_cycles"]}), std::vector<int>({50, 95, 99}));
  const auto& j = by_kernel["rows"][1];
  EXPECT_EQ(std::vector<int>({j["p50_cycles"], j["p95_cycles"], j["p99_cycles"]}), std::vector<int>({7, 7, 7}));

  const auto by_phase =
      nlohmann::json::parse(run_zebpkg({"profile", "summary", "--by", "phase", "--format", "json", path}).out);
  EXPECT_EQ(by_phase["rows"][0]["key"], 2);
  EXPECT_EQ(by_phase["rows"][0]["p99_cycles"], 99);
  EXPECT_EQ(by_phase["rows"][1]["key"], 7);
  const auto by_epoch =
      nlohmann::json::parse(run_zebpkg({"profile", "summary", "--by", "epoch", "--format", "json", path}).out);
  EXPECT_EQ(by_epoch["rows"].size(), 2u);  // epochs 0 and 1 (j's epoch 0 joins k's)

  const auto diff =
      nlohmann::json::parse(run_zebpkg({"profile", "diff", "--by", "kernel", "--format", "json", path, path}).out);
  // A report compared with itself changes nothing, so the names decide: j is row 0 and k row 1.
  EXPECT_EQ(diff["rows"][1]["key"], "k");  // no change: by key
  EXPECT_EQ(diff["rows"][1]["p95_a"], 95);
  EXPECT_EQ(diff["rows"][1]["p95_b"], 95);
}

// The trace here is the JSON one, the format written when --format is not given. Four tiles with
// the same samples make the counts easy to check: 24 slices for each tile the filter keeps and
// none for the others.
TEST(ZebpkgProfileRuns, TraceFiltersAndTrackOrder) {
  ScratchDir dir;
  zp::ProfileReport report = zp::sample_report();
  for (std::uint32_t tile : {2u, 10u, 33u}) {
    // Copies tile 0 with its samples, then renumbers the copy. The argument is an element of the
    // same vector, which push_back has to handle even when it reallocates.
    report.tiles.push_back(report.tiles[0]);
    report.tiles.back().physical_tile = tile;
  }
  ASSERT_TRUE(report.write_file(dir.path("run.zprof")).has_value());
  // Writes the trace to standard output and returns its events. The status is checked with EXPECT,
  // since ASSERT returns without a value and cannot be used in a lambda that returns one.
  const auto trace = [&](std::vector<std::string> filters) {
    std::vector<std::string> args{"profile", "trace", dir.path("run.zprof"), "-o", "-"};
    args.insert(args.end(), filters.begin(), filters.end());
    const auto run = run_zebpkg(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out)["traceEvents"];
  };
  const auto count = [](const nlohmann::json& events, const char* phase, std::uint32_t tile) {
    return std::count_if(events.begin(), events.end(), [&](const auto& e) {
      // An event without a tid counts as -1, which equals no tile since tile numbers are unsigned.
      // Both sides are 64 bits wide so that the comparison keeps the sign.
      return e["ph"] == phase && e.value("tid", std::int64_t{-1}) == std::int64_t{tile};
    });
  };
  const auto all = trace({});
  for (std::uint32_t tile : {0u, 2u, 10u, 33u}) {
    EXPECT_EQ(count(all, "X", tile), 24);
    // Viewers order the tracks by this event. With the tile number as the index, 2 comes before
    // 10, which it would not if the names were sorted as text.
    const auto sort = std::find_if(all.begin(), all.end(),
                                   [&](const auto& e) { return e["name"] == "thread_sort_index" && e["tid"] == tile; });
    ASSERT_NE(sort, all.end());
    EXPECT_EQ((*sort)["args"]["sort_index"], tile);
  }
  // The range takes in tile 1, which the report does not have; that is no error as long as other
  // tiles match.
  const auto some = trace({"--tiles", "0-2,33"});
  EXPECT_EQ(count(some, "X", 0), 24);
  EXPECT_EQ(count(some, "X", 2), 24);
  EXPECT_EQ(count(some, "X", 10), 0);
  // A tile filtered out leaves no metadata events either, so the viewer shows no empty track for
  // it.
  EXPECT_EQ(count(some, "M", 10), 0);
  EXPECT_EQ(count(some, "X", 33), 24);
  // The first iteration is counters 1000..2212, cycles 0..1212 since the
  // run's start (the window's unit); a window inside it keeps the samples
  // that overlap it, with their times unchanged.
  const auto window = trace({"--tiles", "0", "--from-cycle", "100", "--to-cycle", "1200"});
  // All four samples of the first iteration, as both limits fall inside its first and last ones.
  // Those two are kept whole, not cut at the window.
  EXPECT_EQ(count(window, "X", 0), 4);
  const auto first_sample = [](const nlohmann::json& events) {
    return *std::find_if(events.begin(), events.end(), [](const auto& e) { return e["ph"] == "X"; });
  };
  EXPECT_EQ(first_sample(window), first_sample(all));
  // A sample that ends exactly where the window starts does not overlap it: the four of the first
  // iteration end by 1212, which leaves 24 - 4 = 20.
  EXPECT_EQ(count(trace({"--tiles", "0", "--from-cycle", "1212"}), "X", 0), 20);
  // In turn: no number, a range that runs backwards, nothing after the comma, and a number too
  // large for 32 bits.
  for (const char* bad : {"x", "3-1", "1,", "99999999999"}) {
    EXPECT_EQ(run_zebpkg({"profile", "trace", dir.path("run.zprof"), "-o", "-", "--tiles", bad}).status, 2) << bad;
  }
}

// A run during which the 32-bit cycle counter wraps: every command unwraps
// each tile's starts in order, so spans and totals agree.
TEST(ZebpkgProfileRuns, ACounterThatWrapsIsUnwrappedEverywhere) {
  ScratchDir dir;
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  const auto sample = [](std::uint32_t start, std::uint32_t end) {
    return zp::CycleSample{
        .step = {.operation = "op", .kind = zp::ProfileStepKind::Compute}, .start_cycle = start, .end_cycle = end};
  };
  // The second sample crosses the wrap, so its end is a smaller number than its start, and the
  // third starts after it. Their lengths are 0x80, 0x20 and 0x20.
  report.tiles.push_back(
      {.physical_tile = 0, .samples = {sample(0xffffff00, 0xffffff80), sample(0xfffffff0, 0x10), sample(0x20, 0x40)}});
  const auto path = dir.path("wrap.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());

  const auto info = nlohmann::json::parse(run_zebpkg({"profile", "info", "--json", path}).out);
  EXPECT_EQ(info["first_cycle"], 0xffffff00u);
  // The third sample's end, 0x40, with 2^32 added. Less the first start, 0xffffff00, that leaves
  // 0x140 = 320 cycles.
  EXPECT_EQ(info["last_cycle"], 0x100000040u);
  EXPECT_EQ(info["span_cycles"], 0x140u);
  const auto summary = nlohmann::json::parse(run_zebpkg({"profile", "summary", "--format", "json", path}).out);
  // 192 cycles of work; the other 128 of the span are the gaps between the samples, 0x70 and 0x10.
  EXPECT_EQ(summary["total_cycles"], 0x80u + 0x20u + 0x20u);
  const auto trace = nlohmann::json::parse(run_zebpkg({"profile", "trace", path, "-o", "-"}).out);
  double last_end = 0;
  for (const auto& event : trace["traceEvents"]) {
    if (event["ph"] == "X") last_end = std::max(last_end, event["ts"].get<double>() + event["dur"].get<double>());
  }
  // Times in the trace count from the start of the run, in microseconds: 320 cycles at 1 GHz are
  // 0.320, hence the factor of 1000.
  EXPECT_DOUBLE_EQ(last_end * 1000, 320.0) << "microseconds at 1 GHz";
}

// Numbers out of range are usage errors everywhere; a filter that matches
// nothing is a warning.
TEST(ZebpkgProfileRuns, FiltersSayWhenTheyMatchNothing) {
  ScratchDir dir;
  const auto path = dir.path("run.zprof");
  ASSERT_EQ(run_zebpkg({"profile", "sample", "-o", path}).status, 0);
  // Each number is just outside its type or below 0: 18446744073709551616 is 2^64 and 4294967296
  // is 2^32. They have to be refused, as a value reduced to its low bits would quietly become 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"profile", "trace", path, "-o", "-", "--from-cycle", "-1"},
        {"profile", "trace", path, "-o", "-", "--to-cycle", "18446744073709551616"},
        {"profile", "trace", path, "-o", "-", "--tiles", "-3"},
        {"image", path, "--tile", "-1", "-o", "-"},
        {"image", path, "--tile", "4294967296", "-o", "-"}}) {
    SCOPED_TRACE(args[args.size() - 2] + " " + args.back());
    const auto run = run_zebpkg(args);
    EXPECT_EQ(run.status, 2) << run.err;
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> empty = {
      {{"--tiles", "9"}, "no tile of the report is among --tiles: the trace shows none"},
      {{"--from-cycle", "4000000000", "--to-cycle", "4000000000"},
       "no sample runs across cycle 4000000000 (--from-cycle and --to-cycle): the trace shows none"},
      {{"--from-cycle", "4000000000"}, "no sample overlaps the cycles asked for: the trace shows none"},
  };
  for (const auto& [filter, warning] : empty) {
    SCOPED_TRACE(warning);
    std::vector<std::string> args{"profile", "trace", path, "-o", "-"};
    args.insert(args.end(), filter.begin(), filter.end());
    const auto run = run_zebpkg(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "zebpkg: warning: " + path + ": " + warning + "\n");
  }
}

// A run whose counters wrap 5,000 cycles in, with one tile starting past the
// wrap, lasts 54,000 cycles: its tiles lie on one axis, not 2^32 apart.
TEST(ZebpkgProfileRuns, ARunAcrossTheWrapLastsItsOwnCycles) {
  ScratchDir dir;
  const auto path = dir.path("wrap.zprof");
  ASSERT_TRUE(zeb::test::wrapping_report().write_file(path).has_value());
  // 2^32 - 5000, so the counter is back at 0 after 5,000 cycles. It is held in 64 bits because
  // start + 54'000 is beyond 32.
  constexpr std::uint64_t start = 0xFFFF'FFFFu - 4'999;

  const auto info = nlohmann::json::parse(run_zebpkg({"profile", "info", "--json", path}).out);
  EXPECT_EQ(info["first_cycle"], start);
  EXPECT_EQ(info["last_cycle"], start + 54'000);
  EXPECT_EQ(info["span_cycles"], 54'000U);
  EXPECT_EQ(info["span_us"], 54.0);
  const auto text = run_zebpkg({"profile", "info", path});
  EXPECT_NE(text.out.find(fmt::format("cycles: {}..{} (54000 cycles, 54.000 us)\n", start, start + 54'000)),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.err, "");

  const auto by_tile = nlohmann::json::parse(run_zebpkg({"profile", "summary", "--by", "tile", "--json", path}).out);
  // 16 tiles of 54,000 cycles would make 864,000; the late tile's missing 6,000 leave 858,000.
  EXPECT_EQ(by_tile["total_cycles"], 16 * 54'000U - 6'000U);
  EXPECT_EQ(by_tile["rows"].back()["key"], 3) << "the late tile, the least busy";
}

// A report that names a physical tile twice is said to once by each command
// that reads its samples (the pages too), never silently merged into one tile.
TEST(ZebpkgProfileRuns, ATileNamedTwiceIsSaidOnce) {
  ScratchDir dir;
  zp::ProfileReport report = zeb::test::two_barrier_report();
  const auto once = dir.path("once.zprof");
  ASSERT_TRUE(report.write_file(once).has_value());
  // The fourth tile now has the second one's number. Its samples stay as they were, so the report
  // differs from the first one only in that number.
  report.tiles[3].physical_tile = 1;
  const auto twice = dir.path("twice.zprof");
  ASSERT_TRUE(report.write_file(twice).has_value());
  const std::string warning =
      "zebpkg: warning: " + twice +
      ": tile 1 is named by more than one of the report's tiles, which no run gives: each is read as a "
      "tile of its own\n";
  // In the comparisons the two reports take either place, and the warning still names only the one
  // with the repeated tile. Standard error is compared whole, so a command that reads the samples
  // more than once must still warn once.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"profile", "summary", twice, "--by", "tile"},
                                               {"profile", "summary", twice, "--by", "kernel", "--json"},
                                               {"profile", "info", twice},
                                               {"profile", "diff", once, twice},
                                               {"profile", "diff", once, twice, "--by", "tile"},
                                               {"profile", "diff", once, twice, "--by", "barrier"},
                                               {"profile", "diff", once, twice, "--by", "path"},
                                               {"profile", "barriers", twice},
                                               {"profile", "heatmap", twice, "-o", dir.path("h.png")},
                                               {"profile", "trace", twice, "-o", dir.path("t.json")},
                                               {"profile", "pprof", twice, "-o", dir.path("p.pb.gz")},
                                               {"report", twice, "-o", dir.path("r.html")},
                                               {"report", twice, "--baseline", once, "-o", dir.path("c.html")}}) {
    SCOPED_TRACE(args[1] + " " + args.back());
    const auto run = run_zebpkg(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, warning);
  }
  // Its four tiles' samples, two of them under one number.
  const auto by_tile = nlohmann::json::parse(run_zebpkg({"profile", "summary", twice, "--by", "tile", "--json"}).out);
  // Grouping by tile goes by number, so four tiles give three rows, and the row of tile 1 counts
  // the samples of both tiles that have it.
  ASSERT_EQ(by_tile["rows"].size(), 3U);
  EXPECT_EQ(by_tile["rows"][0]["key"], 1);
  EXPECT_EQ(by_tile["rows"][0]["count"], 8U);
}

// Every thread count gives the same bytes.
TEST(ZebpkgProfileRuns, SummariesAreTheSameOnEveryThreadCount) {
  ScratchDir dir;
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  for (std::uint32_t t = 0; t < 600; ++t) {
    // 601 is prime, so the 600 products leave different remainders: the tiles are out of order but
    // no number comes twice, which would add a warning to each output.
    auto& tile = report.tiles.emplace_back(zp::TileProfile{.physical_tile = (t * 7) % 601});
    // 4,096 cycles before the wrap for tile 0 and 11 later for each tile after it, so from t = 373
    // on (4,103 cycles) the tiles start past it. The threads therefore have to agree on the
    // unwrapping too.
    std::uint32_t at = 0xFFFF'F000u + t * 11;
    // From 2 to 10 samples a tile, so an equal share of the tiles is not an equal share of the
    // samples.
    for (std::uint32_t s = 0; s < 2 + t % 9; ++s) {
      const std::uint32_t cycles = 1 + (t * 5 + s * 17) % 89;
      tile.samples.push_back({.step = {.phase = s % 4,
                                       .epoch = s / 3,
                                       .operation = s % 3 == 0 ? "load" : "mac",
                                       .kind = static_cast<zp::ProfileStepKind>((s + t) % 4),
                                       .kernel = "kernel" + std::to_string((t + s) % 6)},
                              .start_cycle = at,
                              .end_cycle = at + cycles});
      at += cycles + s % 2;
    }
  }
  const auto path = dir.path("run.zprof"), other = dir.path("other.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  // The other report is the first 400 tiles of the same run, so the diff has changes to list.
  report.tiles.resize(400);
  ASSERT_TRUE(report.write_file(other).has_value());
  std::vector<std::vector<std::string>> commands = {{"profile", "info", "--json", path},
                                                    {"profile", "diff", path, other, "--format", "csv"}};
  for (const std::string by : {"kind", "tile", "operation", "kernel", "phase", "epoch"}) {
    commands.push_back({"profile", "summary", path, "--by", by, "--json"});
  }
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[1] + " " + command.back());
    const auto with_threads = [&](std::vector<std::string> args) {
      // The thread option goes before the command's own words.
      args.insert(args.end(), command.begin(), command.end());
      return run_zebpkg(args);
    };
    const auto expected = with_threads({"--threads=1"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    // Guards the comparisons below, which two empty outputs would also pass.
    ASSERT_GT(expected.out.size(), 100U);
    for (const std::vector<std::string>& threads : {std::vector<std::string>{"--threads=2"}, {"--threads=8"}}) {
      const auto got = with_threads(threads);
      EXPECT_EQ(got.out, expected.out) << threads.back();
      // Warnings must not depend on the thread count either, in their text or their order.
      EXPECT_EQ(got.err, expected.err) << threads.back();
    }
  }
}
