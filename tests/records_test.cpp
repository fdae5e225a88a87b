// Records: defaults, equality over every field and order, independent copies.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "support/builders.hpp"

namespace zp = zeb::package;
using zeb::test::full_application;

// A default application can be compared and copied, but it does not validate: with no tiles it is
// refused, and the exact message is pinned here.
TEST(Records, DefaultApplication) {
  const zp::Application app;
  EXPECT_EQ(app.compiler_version, "0.1.0");
  EXPECT_TRUE(app.tiles.empty());
  EXPECT_EQ(app.host_exchange, zp::HostExchange{});
  // Comparing two default objects would pass whatever the defaults were, so one field is also
  // checked against a literal.
  EXPECT_EQ(app.host_exchange.command_offset, 0u);
  EXPECT_EQ(app, zp::Application{});
  const auto valid = app.validate();
  ASSERT_FALSE(valid.has_value());
  EXPECT_EQ(zeb::test::invalid_message(valid.error()), "application has no tiles");
}

// Two calls must give equal but unconnected values. The first is then edited and the second
// checked, which would fail if both shared storage.
TEST(Records, SampleIsFreshAndValid) {
  zp::Application first = zp::sample();
  const zp::Application second = zp::sample();
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first.validate().has_value());
  // The write goes down through three nested vectors to a single byte, so sharing at any of those
  // levels would show in the second sample.
  first.tiles[0].segments[0].data[0] = 9;
  EXPECT_NE(first, second);
  // Inequality alone would not tell which of the two changed; the original byte, 1, shows that the
  // second kept its value.
  EXPECT_EQ(second.tiles[0].segments[0].data[0], 1);
}

TEST(Records, CopyOwnsItsData) {
  // The source is const, so the only way it could change below is through storage shared with the
  // copy.
  const zp::Segment source{.address = 0x4c000, .memory_size = 8, .data = {1, 2, 3, 4}, .flags = 5};
  zp::Segment copy = source;
  EXPECT_EQ(copy, source);
  copy.data[0] = 0xff;
  EXPECT_EQ(source.data[0], 1);
  EXPECT_NE(copy, source);
}

// Each mutation changes exactly one field (carried ones included) or swaps
// two different elements; every one must make the application unequal.
TEST(Records, EqualitySeesEveryFieldAndOrder) {
  using Mutation = std::function<void(zp::Application&)>;
  // The entries index straight into the application without bounds checks, so the builder must
  // supply enough of everything: two tiles, two segments in the first tile, two slices in the
  // first weight, two calls, two outputs in the second call, two metadata pairs, and so on.
  // Swapped elements must differ from each other, and the first step's kind must not already be
  // Compute, or the mutation would change nothing and the test would fail. A new field in a record
  // needs a new entry here, as nothing else in this test would notice that equality skips it.
  const std::vector<std::pair<const char*, Mutation>> mutations = {
      {"compiler_version", [](auto& a) { a.compiler_version += "x"; }},
      {"tile.physical_tile", [](auto& a) { a.tiles[0].physical_tile++; }},
      {"tile.entry_point", [](auto& a) { a.tiles[0].entry_point++; }},
      {"tile.command_address", [](auto& a) { a.tiles[0].command_address++; }},
      {"tile.diagnostic_address", [](auto& a) { a.tiles[0].diagnostic_address++; }},
      {"segment.address", [](auto& a) { a.tiles[0].segments[0].address++; }},
      {"segment.memory_size", [](auto& a) { a.tiles[0].segments[0].memory_size++; }},
      {"segment.data", [](auto& a) { a.tiles[0].segments[0].data.back()++; }},
      {"segment.flags", [](auto& a) { a.tiles[0].segments[0].flags++; }},
      {"swap tiles", [](auto& a) { std::swap(a.tiles[0], a.tiles[1]); }},
      {"swap segments", [](auto& a) { std::swap(a.tiles[0].segments[0], a.tiles[0].segments[1]); }},
      {"binding.name", [](auto& a) { a.inputs[0].name += "x"; }},
      {"binding.dtype", [](auto& a) { a.inputs[0].dtype += "x"; }},
      {"binding.shape", [](auto& a) { a.inputs[0].shape[1]++; }},
      {"swap shape", [](auto& a) { std::swap(a.inputs[0].shape[0], a.inputs[0].shape[1]); }},
      {"slice.tile", [](auto& a) { a.inputs[0].slices[0].tile++; }},
      {"slice.tile_address", [](auto& a) { a.inputs[0].slices[0].tile_address++; }},
      {"slice.file_offset", [](auto& a) { a.inputs[0].slices[0].file_offset++; }},
      {"slice.size", [](auto& a) { a.inputs[0].slices[0].size++; }},
      {"outputs", [](auto& a) { a.outputs[0].dtype += "x"; }},
      {"weights", [](auto& a) { std::swap(a.weights[0].slices[0], a.weights[0].slices[1]); }},
      {"startup_mark", [](auto& a) { a.host_exchange.startup_mark++; }},
      {"command_page", [](auto& a) { a.host_exchange.command_page++; }},
      {"command_offset", [](auto& a) { a.host_exchange.command_offset++; }},
      {"page.index", [](auto& a) { a.host_exchange.pages[0].index++; }},
      {"page.size", [](auto& a) { a.host_exchange.pages[0].size++; }},
      {"attach_order", [](auto& a) { std::swap(a.host_exchange.attach_order[0], a.host_exchange.attach_order[1]); }},
      {"call.name", [](auto& a) { a.host_exchange.calls[0].name += "x"; }},
      {"call.command", [](auto& a) { a.host_exchange.calls[0].command++; }},
      {"call.phases", [](auto& a) { a.host_exchange.calls[0].phases++; }},
      {"call.invocations", [](auto& a) { a.host_exchange.calls[0].invocations++; }},
      {"call.input_batch_ends", [](auto& a) { a.host_exchange.calls[0].input_batch_ends[0]++; }},
      {"call.output_batch_ends", [](auto& a) { a.host_exchange.calls[1].output_batch_ends[0]++; }},
      {"host_slice.page", [](auto& a) { a.host_exchange.calls[0].inputs[0].page++; }},
      {"host_slice.page_offset", [](auto& a) { a.host_exchange.calls[0].inputs[0].page_offset++; }},
      {"host_slice.file_offset", [](auto& a) { a.host_exchange.calls[0].inputs[0].file_offset++; }},
      {"host_slice.size", [](auto& a) { a.host_exchange.calls[0].inputs[0].size++; }},
      {"swap outputs",
       [](auto& a) { std::swap(a.host_exchange.calls[1].outputs[0], a.host_exchange.calls[1].outputs[1]); }},
      {"swap calls", [](auto& a) { std::swap(a.host_exchange.calls[0], a.host_exchange.calls[1]); }},
      {"entry.name", [](auto& a) { a.entry_points[0].name += "x"; }},
      {"entry.command", [](auto& a) { a.entry_points[0].command++; }},
      {"entry.external_syncs", [](auto& a) { a.entry_points[0].external_syncs++; }},
      {"config.offset", [](auto& a) { a.device_config_writes[0].offset += 4; }},
      {"config.value", [](auto& a) { a.device_config_writes[0].value++; }},
      {"plan.physical_tile", [](auto& a) { a.profile_tiles[0].physical_tile++; }},
      {"step.local_index", [](auto& a) { a.profile_tiles[0].steps[0].local_index++; }},
      {"step.phase", [](auto& a) { a.profile_tiles[0].steps[0].phase++; }},
      {"step.epoch", [](auto& a) { a.profile_tiles[0].steps[0].epoch++; }},
      {"step.operation", [](auto& a) { a.profile_tiles[0].steps[0].operation += "x"; }},
      {"step.kind", [](auto& a) { a.profile_tiles[0].steps[0].kind = zp::ProfileStepKind::Compute; }},
      {"step.kernel", [](auto& a) { a.profile_tiles[0].steps[0].kernel += "x"; }},
      {"metadata.name", [](auto& a) { a.profile_tiles[0].steps[0].metadata[0].name += "x"; }},
      {"metadata.value", [](auto& a) { a.profile_tiles[0].steps[0].metadata[0].value += "x"; }},
      {"swap metadata",
       [](auto& a) { std::swap(a.profile_tiles[0].steps[0].metadata[0], a.profile_tiles[0].steps[0].metadata[1]); }},
  };
  const zp::Application original = full_application();
  for (const auto& [name, mutate] : mutations) {
    SCOPED_TRACE(name);
    // Every mutation starts from a fresh copy. On a shared object the changes would pile up, and
    // one already detected would hide a later one that equality misses.
    zp::Application changed = original;
    // Shows that the copy is equal before the edit, so the inequality afterwards can only come
    // from the mutation.
    ASSERT_EQ(changed, original);
    mutate(changed);
    EXPECT_NE(changed, original);
  }
}

// The metadata sits two levels below the sample, inside its step, so this checks that equality
// goes all the way down. Both cycle counts stay the same, which leaves the changed value as the
// only difference.
TEST(Records, CycleSampleEqualitySeesMetadata) {
  const zp::CycleSample a{.step = {.metadata = {{.name = "n", .value = "1"}}}, .start_cycle = 1, .end_cycle = 2};
  zp::CycleSample b = a;
  EXPECT_EQ(a, b);
  b.step.metadata[0].value = "2";
  EXPECT_NE(a, b);
}

// Works like the application test, with one change per fresh copy. Of the step's own fields only
// the kind is changed here.
TEST(Records, ReportEqualitySeesEveryField) {
  const zp::ProfileReport original = zeb::test::full_report();
  // The builder must give at least two differing tiles, two differing samples in the first tile,
  // and a first sample whose kind is not already Idle. Otherwise an entry would index out of range
  // or leave the report equal.
  const std::vector<std::function<void(zp::ProfileReport&)>> mutations = {
      [](auto& r) { r.clock_hz++; },
      [](auto& r) { r.tiles[0].physical_tile++; },
      [](auto& r) { r.tiles[0].samples[0].start_cycle++; },
      [](auto& r) { r.tiles[0].samples[0].end_cycle++; },
      [](auto& r) { r.tiles[0].samples[0].step.kind = zp::ProfileStepKind::Idle; },
      [](auto& r) { std::swap(r.tiles[0].samples[0], r.tiles[0].samples[1]); },
      [](auto& r) { std::swap(r.tiles[0], r.tiles[1]); },
  };
  for (std::size_t i = 0; i < mutations.size(); ++i) {
    // These entries have no names, so a failure is traced by position: 0 is the clock rate, 5 the
    // swapped samples, 6 the swapped tiles.
    SCOPED_TRACE(i);
    zp::ProfileReport changed = original;
    mutations[i](changed);
    EXPECT_NE(changed, original);
  }
}
