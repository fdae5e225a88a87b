// zebpkg profile trace --format perfetto: decoded by protoc with our copy of
// the format's messages, then checked as Perfetto's trace processor would
// read it: tracks declared, interned names known on their sequence, slices
// paired per track, counters only on counter tracks.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "zebpkg/run.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;
using zeb::test::shell_output;

namespace {

// A protobuf field as the wire has it.
struct Field {
  std::uint32_t number = 0;
  std::uint64_t value = 0;      // a varint's, or a double's bits
  std::string_view bytes = {};  // a length-delimited field's
  bool is_bytes = false;
};

// The fields of one message, in order; throws on anything but varints,
// doubles and length-delimited fields (all zebpkg writes).
std::vector<Field> fields_of(std::string_view message) {
  std::vector<Field> fields;
  std::size_t at = 0;
  const auto varint = [&] {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      if (at >= message.size() || shift > 63) throw std::runtime_error("truncated varint");
      const auto byte = static_cast<std::uint8_t>(message[at++]);
      value |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
  };
  while (at < message.size()) {
    const std::uint64_t tag = varint();
    Field field{.number = static_cast<std::uint32_t>(tag >> 3)};
    if ((tag & 7) == 0) {
      field.value = varint();
    } else if ((tag & 7) == 1) {
      if (message.size() - at < 8) throw std::runtime_error("truncated double");
      for (int i = 0; i < 8; ++i) field.value |= std::uint64_t{static_cast<std::uint8_t>(message[at + i])} << (8 * i);
      at += 8;
    } else if ((tag & 7) == 2) {
      const std::uint64_t size = varint();
      if (size > message.size() - at) throw std::runtime_error("truncated field");
      field.bytes = message.substr(at, size);
      field.is_bytes = true;
      at += size;
    } else {
      throw std::runtime_error("unexpected wire type");
    }
    fields.push_back(field);
  }
  return fields;
}

struct TraceCheck {
  std::vector<std::string> problems = {};
  std::map<std::uint64_t, std::string> track_names = {};
  std::set<std::uint64_t> counter_tracks = {};
  std::map<std::uint64_t, std::vector<std::string>> slices = {};     // names begun, per track
  std::map<std::uint64_t, std::vector<double>> counter_values = {};  // per track
  std::map<std::string, std::uint64_t> annotations_seen = {};        // "name=value"
  std::map<std::uint64_t, std::uint64_t> flows_begun = {};           // flow id -> the track it starts on
  std::map<std::uint64_t, std::uint64_t> flows_ended = {};           // flow id -> the track it ends on
};

// Reads the whole trace, noting every breach of the rules the trace
// processor relies on.
TraceCheck check_trace(const std::string& trace) {
  TraceCheck check;
  const auto problem = [&](const std::string& what) { check.problems.push_back(what); };
  struct Sequence {
    bool started = false;
    std::map<std::uint32_t, std::map<std::uint64_t, std::string>> interned = {};  // InternedData field -> iid -> text
    std::uint64_t last_timestamp = 0;
  };
  std::map<std::uint64_t, Sequence> sequences;
  std::map<std::uint64_t, int> depth;  // open slices per track
  for (const Field& packet_field : fields_of(trace)) {
    if (packet_field.number != 1 || !packet_field.is_bytes) {
      problem("a Trace field other than packet");
      continue;
    }
    std::uint64_t sequence_id = 0, flags = 0, timestamp = 0;
    bool has_timestamp = false;
    std::string_view event, interned, descriptor;
    for (const Field& f : fields_of(packet_field.bytes)) {
      if (f.number == 8) timestamp = f.value, has_timestamp = true;
      if (f.number == 10) sequence_id = f.value;
      if (f.number == 13) flags = f.value;
      if (f.number == 11) event = f.bytes;
      if (f.number == 12) interned = f.bytes;
      if (f.number == 60) descriptor = f.bytes;
    }
    if (sequence_id == 0) problem("a packet without a sequence");
    Sequence& sequence = sequences[sequence_id];
    if (flags & 1) {
      sequence.interned.clear();
      sequence.started = true;
    }
    if (has_timestamp) {
      if (timestamp < sequence.last_timestamp) problem("timestamps go back on a sequence");
      sequence.last_timestamp = timestamp;
    }
    for (const Field& entry_field : fields_of(interned)) {
      std::uint64_t iid = 0;
      std::string text;
      for (const Field& f : fields_of(entry_field.bytes)) {
        if (f.number == 1) iid = f.value;
        if (f.number == 2) text = std::string(f.bytes);
      }
      sequence.interned[entry_field.number][iid] = text;
    }
    if (!descriptor.empty()) {
      std::uint64_t uuid = 0, parent = 0;
      std::string name;
      bool counter = false;
      for (const Field& f : fields_of(descriptor)) {
        if (f.number == 1) uuid = f.value;
        if (f.number == 2) name = std::string(f.bytes);
        if (f.number == 5) parent = f.value;
        if (f.number == 8) counter = true;
      }
      if (parent != 0 && !check.track_names.contains(parent)) problem("a track whose parent is not declared");
      if (!check.track_names.emplace(uuid, name).second) problem("a track declared twice");
      if (counter) check.counter_tracks.insert(uuid);
    }
    if (event.empty()) continue;
    // What the event refers to, by the InternedData field that holds it.
    const auto lookup = [&](std::uint32_t interned_field, std::uint64_t iid) -> std::string {
      if ((flags & 2) == 0 || !sequence.started) problem("interned data used without incremental state");
      const auto& table = sequence.interned[interned_field];
      const auto it = table.find(iid);
      if (it == table.end()) {
        problem("an iid not interned on its sequence");
        return {};
      }
      return it->second;
    };
    std::uint64_t type = 0, track = 0;
    std::string name;
    double counter_value = 0;
    for (const Field& f : fields_of(event)) {
      if (f.number == 9) type = f.value;
      if (f.number == 11) track = f.value;
      if (f.number == 10) name = lookup(2, f.value);
      if (f.number == 23) name = std::string(f.bytes);  // not interned
      if (f.number == 3) (void)lookup(1, f.value);
      if (f.number == 44) counter_value = std::bit_cast<double>(f.value);
      if (f.number == 4) {
        std::string annotation, value;
        for (const Field& a : fields_of(f.bytes)) {
          if (a.number == 1) annotation = lookup(3, a.value);
          if (a.number == 10) annotation = std::string(a.bytes);
          if (a.number == 17) value = lookup(29, a.value);
          if (a.number == 6) value = std::string(a.bytes);
          if (a.number == 3) value = std::to_string(a.value);
        }
        ++check.annotations_seen[annotation + "=" + value];
      }
    }
    for (const Field& f : fields_of(event)) {
      if (f.number == 47 && !check.flows_begun.emplace(f.value, track).second) problem("a flow begun twice");
      if (f.number == 48 && !check.flows_ended.emplace(f.value, track).second) problem("a flow ended twice");
    }
    if (!check.track_names.contains(track)) problem("an event on an undeclared track");
    const bool on_counter_track = check.counter_tracks.contains(track);
    if ((type == 4) != on_counter_track) problem("a counter off a counter track, or a slice on one");
    if (type == 1) {
      ++depth[track];
      check.slices[track].push_back(name);
    } else if (type == 2) {
      if (--depth[track] < 0) problem("a slice ended that was not begun");
    } else if (type == 4) {
      check.counter_values[track].push_back(counter_value);
    }
  }
  for (const auto& [track, open] : depth) {
    if (open != 0) problem("a slice begun and never ended");
  }
  return check;
}

zp::ProfileReport two_tile_report() {
  zp::ProfileReport report = zp::sample_report();
  zp::TileProfile second = report.tiles[0];
  second.physical_tile = 12;
  for (auto& sample : second.samples) sample.step.operation += "'";
  report.tiles.insert(report.tiles.begin(), second);  // after tile 0 by number, before it in the report
  // Overlapping samples on one tile: the first ends after the second starts.
  report.tiles[1].samples[0].end_cycle = report.tiles[1].samples[1].start_cycle + 5;
  report.tiles[1].samples[2].step.metadata.push_back({.name = "kernel", .value = "not the kernel"});
  return report;
}

}  // namespace

TEST(ZebpkgPerfetto, TracksInterningSlicesAndCountersAreWellFormed) {
  ScratchDir dir;
  const zp::ProfileReport report = two_tile_report();
  const auto path = dir.path("run.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto trace = dir.path("run.pftrace");
  const auto written = run_zebpkg({"profile", "trace", path, "--format", "perfetto", "-o", trace});
  ASSERT_EQ(written.status, 0) << written.err;
  // The overlapping sample is said once, as every command says it, and how
  // the trace draws it once more; its slice keeps its own cycles.
  EXPECT_EQ(written.err, "zebpkg: warning: " + path +
                             ": tile 0, sample 1: starts at cycle 1180, 5 cycles before the previous sample's end "
                             "1185; read as overlapping it, those cycles counted in both\n"
                             "zebpkg: warning: " +
                             path +
                             ": in the trace, a slice that the next sample on its tile overlaps ends where that "
                             "sample begins (its start_cycle and end_cycle arguments keep its own)\n");

  const TraceCheck check = check_trace(zeb::test::read_text(trace));
  EXPECT_EQ(check.problems, std::vector<std::string>{});
  // A track per tile, ranked by number, and one counter track per kind.
  std::vector<std::string> names;
  for (const auto& [uuid, name] : check.track_names) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"zeb40 profile", "tiles in Exchange", "tiles in Compute",
                                      "tiles in Synchronization", "tiles in Idle", "barriers", "tile 12", "tile 0"}));
  // Every sample is a slice of its tile, in order.
  std::vector<std::vector<std::string>> slices;
  for (const auto& [uuid, begun] : check.slices) {
    if (check.track_names.at(uuid) != "barriers") slices.push_back(begun);
  }
  ASSERT_EQ(slices.size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    ASSERT_EQ(slices[t].size(), report.tiles[t].samples.size());
    for (std::size_t i = 0; i < slices[t].size(); ++i)
      EXPECT_EQ(slices[t][i], report.tiles[t].samples[i].step.operation);
  }
  EXPECT_EQ(check.annotations_seen.at("kernel=matmul_f16"), 12u);
  const zp::CycleSample& overlapping = report.tiles[1].samples[0];
  EXPECT_EQ(check.annotations_seen.at("end_cycle=" + std::to_string(overlapping.end_cycle)), 1u);
  EXPECT_EQ(check.annotations_seen.at("start_cycle=" + std::to_string(overlapping.start_cycle)), 2u);  // both tiles
  // A metadata entry named as a built-in argument stays apart from it.
  EXPECT_EQ(check.annotations_seen.at("metadata.kernel=not the kernel"), 1u);
  // The counters: at most both tiles in Compute at once, back to 0 at the end.
  ASSERT_EQ(check.counter_values.size(), 4u);
  for (const auto& [uuid, values] : check.counter_values) {
    EXPECT_EQ(values.back(), 0);
    EXPECT_LE(*std::max_element(values.begin(), values.end()), 2);
  }
  const auto& compute = check.counter_values.at(*std::next(check.counter_tracks.begin(), 1));
  EXPECT_EQ(*std::max_element(compute.begin(), compute.end()), 2);

  // protoc reads every field by a number our copy of the format defines.
  const std::string decoded = shell_output(
      "protoc --decode=zebtest.Trace -I " + std::string(ZEB_TEST_PROTO_DIR) + " perfetto_trace.proto < " + trace, true);
  EXPECT_NE(decoded.find("name: \"tile 12\""), std::string::npos) << decoded.substr(0, 2000);
  EXPECT_NE(decoded.find("type: TYPE_COUNTER"), std::string::npos);
  EXPECT_FALSE(std::regex_search(decoded, std::regex(R"(^\s*\d+: )", std::regex::multiline)))
      << "a field number the format does not define:\n"
      << decoded.substr(0, 4000);
}

TEST(ZebpkgPerfetto, FiltersAndAnUnknownClock) {
  ScratchDir dir;
  zp::ProfileReport report = two_tile_report();
  report.clock_hz = 0;
  const auto path = dir.path("run.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto trace = run_zebpkg({"profile", "trace", path, "--format", "perfetto", "--tiles", "12", "-o", "-"});
  ASSERT_EQ(trace.status, 0) << trace.err;
  EXPECT_NE(trace.err.find("clock_hz is 0"), std::string::npos) << trace.err;
  const TraceCheck check = check_trace(trace.out);
  EXPECT_EQ(check.problems, std::vector<std::string>{});
  ASSERT_EQ(check.slices.size(), 2u);       // tile 12's, and the barriers'
  EXPECT_EQ(check.track_names.size(), 7u);  // the root, four counters, barriers, tile 12

  const auto none = run_zebpkg({"profile", "trace", path, "--format", "perfetto", "--tiles", "99", "-o", "-"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.err.find("no tile of the report is among --tiles: the trace shows none"), std::string::npos);
  EXPECT_EQ(check_trace(none.out).problems, std::vector<std::string>{});
}

// A barrier track: a slice per barrier named by its last tile and cost, and
// a flow from that tile's slice before it arrived to the barrier's slice.
TEST(ZebpkgPerfetto, BarrierTrackAndFlowsFromTheLastTiles) {
  // Tile 2 is last at the first barrier (1600, the others 1000), tile 0 at the second (3000, the others 2600).
  const zp::ProfileReport report = zeb::test::two_barrier_report();
  ScratchDir dir;
  const auto path = dir.path("bsp.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto file = dir.path("bsp.pftrace");
  const auto trace = run_zebpkg({"profile", "trace", path, "--format", "perfetto", "-o", file});
  ASSERT_EQ(trace.status, 0) << trace.err;
  const TraceCheck check = check_trace(zeb::test::read_text(file));
  EXPECT_EQ(check.problems, std::vector<std::string>{});
  std::map<std::string, std::uint64_t> track_of;
  for (const auto& [uuid, name] : check.track_names) track_of[name] = uuid;
  EXPECT_EQ(check.slices.at(track_of.at("barriers")),
            (std::vector<std::string>{"tile 2 last, 1800 cycles lost", "tile 0 last, 1200 cycles lost"}));
  EXPECT_EQ(check.flows_begun,
            (std::map<std::uint64_t, std::uint64_t>{{1, track_of.at("tile 2")}, {2, track_of.at("tile 0")}}));
  EXPECT_EQ(check.flows_ended,
            (std::map<std::uint64_t, std::uint64_t>{{1, track_of.at("barriers")}, {2, track_of.at("barriers")}}));
  EXPECT_EQ(check.annotations_seen.at("late_cycles=600"), 1u);
  EXPECT_EQ(check.annotations_seen.at("late_cycles=400"), 1u);
  EXPECT_EQ(check.annotations_seen.at("cause_kernel=k"), 2u);
  // protoc reads the names, arguments and flows by numbers our copy of the format defines.
  const std::string decoded = shell_output(
      "protoc --decode=zebtest.Trace -I " + std::string(ZEB_TEST_PROTO_DIR) + " perfetto_trace.proto < " + file, true);
  EXPECT_NE(decoded.find("terminating_flow_ids: 2"), std::string::npos) << decoded.substr(0, 2000);
  EXPECT_NE(decoded.find("string_value: \"k\""), std::string::npos);
  EXPECT_FALSE(std::regex_search(decoded, std::regex(R"(^\s*\d+: )", std::regex::multiline)))
      << "a field number the format does not define:\n"
      << decoded.substr(0, 4000);
}

// A barrier nobody waited at names no tile last, one whose last tile is not
// among --tiles says so; chosen tiles' barriers
// release when the chip's last tile arrives.
TEST(ZebpkgPerfetto, BarrierTrackNamesOnlyTilesSomeoneWaitedFor) {
  struct Case {
    zp::ProfileReport report;
    std::vector<std::string> options;
    std::vector<std::string> slices;
    std::size_t flows;
  };
  const std::string none = "no tile last, 0 cycles lost";
  const std::vector<Case> cases{
      {zeb::test::one_straggler_report(), {}, {none, none, "tile 5 last, 10500 cycles lost", none, none}, 1},
      {zeb::test::two_barrier_report(),
       {"--tiles", "0-1"},
       {"last tile not shown, 1200 cycles lost", "tile 0 last, 400 cycles lost"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slices.back());
    ScratchDir dir;
    const auto path = dir.path("run.zprof"), file = dir.path("run.pftrace");
    ASSERT_TRUE(c.report.write_file(path).has_value());
    std::vector<std::string> args{"profile", "trace", path, "--format", "perfetto", "-o", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto trace = run_zebpkg(args);
    ASSERT_EQ(trace.status, 0) << trace.err;
    const TraceCheck check = check_trace(zeb::test::read_text(file));
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    std::map<std::string, std::uint64_t> track_of;
    for (const auto& [uuid, name] : check.track_names) track_of[name] = uuid;
    EXPECT_EQ(check.slices.at(track_of.at("barriers")), c.slices);
    EXPECT_EQ(check.flows_begun.size(), c.flows);
    EXPECT_EQ(check.flows_ended.size(), c.flows);
  }
}

// One tile in Compute for 40% of every stretch of time: the counter says
// 0.4 of a tile, not 0, even where its buckets are wider than a sample.
TEST(ZebpkgPerfetto, CountersAreFractionsOfTiles) {
  ScratchDir dir;
  zp::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  zp::TileProfile tile{.physical_tile = 0};
  for (std::uint32_t at = 0; at < 5'000'000; at += 1000) {
    tile.samples.push_back({.step = {.kind = zp::ProfileStepKind::Compute}, .start_cycle = at, .end_cycle = at + 400});
    tile.samples.push_back(
        {.step = {.kind = zp::ProfileStepKind::Idle}, .start_cycle = at + 400, .end_cycle = at + 1000});
  }
  report.tiles.push_back(tile);
  const auto path = dir.path("fraction.zprof");
  ASSERT_TRUE(report.write_file(path).has_value());
  const auto trace = run_zebpkg({"profile", "trace", path, "--format", "perfetto", "-o", "-"});
  ASSERT_EQ(trace.status, 0) << trace.err;
  const TraceCheck check = check_trace(trace.out);
  EXPECT_EQ(check.problems, std::vector<std::string>{});
  const auto& compute = check.counter_values.at(*std::next(check.counter_tracks.begin(), 1));
  ASSERT_GT(compute.size(), 1u);
  // Every bucket holds about 0.4 of a tile, the last one (cut short by the
  // run's end, after a Compute step) its own share of its part.
  for (std::size_t i = 0; i + 2 < compute.size(); ++i) EXPECT_NEAR(compute[i], 0.4, 0.05) << i;
  EXPECT_NEAR(compute[compute.size() - 2], 232.0 / 832, 1e-9);
  EXPECT_EQ(compute.back(), 0.0);
}
