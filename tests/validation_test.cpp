// Validation: each rule's message, the order of rules, and the boundaries.
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "support/builders.hpp"

namespace zp = zeb::package;
using zeb::test::invalid_message;

namespace {

// Adding a small size to an offset near this wraps round to a small sum, which a plain comparison
// with the page size would accept.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

struct Case {
  const char* name;
  std::function<void(zp::Application&)> mutate;
  const char* expected;  // nullptr: the application stays valid
};

// Makes a segment whose memory size and data length are set apart, so a case can give it more data
// than memory. With the default of 0 it carries no data, which is valid for any size.
zp::Segment segment(std::uint32_t address, std::uint32_t size, std::size_t data = 0) {
  return zp::Segment{
      .address = address, .memory_size = size, .data = std::vector<std::uint8_t>(data, 0x5a), .flags = 0};
}

// Returns a reference, so a case changes the application itself. The base must have at least one
// call.
zp::HostCall& call(zp::Application& app) { return app.host_exchange.calls[0]; }

// Makes a binding with a single slice. The size is 64 bits wide while the address is 32, which
// lets a case ask for a slice that no 32-bit size can hold.
zp::Binding binding(std::string name, std::uint32_t tile, std::uint32_t address, std::uint64_t size) {
  return zp::Binding{.name = std::move(name),
                     .dtype = "f32",
                     .shape = {1},
                     .slices = {{.tile = tile, .tile_address = address, .file_offset = 0, .size = size}}};
}

// Gives each case its own copy of the base, so one mutation can't reach the next case. A failed
// ASSERT returns from this function, and the remaining cases of that table are then not run.
void run(const std::vector<Case>& cases, const zp::Application& base) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zp::Application app = base;
    c.mutate(app);
    // Taken after the mutation: the comparison below shows that validate() leaves the application
    // as it found it, whether it passes or fails.
    const zp::Application before = app;
    const auto result = app.validate();
    EXPECT_EQ(app, before);
    if (c.expected == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(invalid_message(result.error()), c.expected);
    }
  }
}

}  // namespace

// The tables below mutate sample() and round_trip_application(). Both must be valid as they stand,
// or a case could fail for a fault it did not introduce.
TEST(Validation, ValidApplicationsPass) {
  EXPECT_TRUE(zp::sample().validate().has_value());
  EXPECT_TRUE(zeb::test::round_trip_application().validate().has_value());
  EXPECT_TRUE(zeb::test::full_application().validate().has_value());
}

// The window for tile memory runs from 0x4c000 up to, but not including, 0xe8000. A segment at
// 0xe7ff0 of 0x10 bytes ends exactly there and passes; 0x11 bytes do not. The end address must
// also fit in 32 bits, so 0xffffffff + 1 is an overflow. Segments may touch, as 0x4c000 + 0x10
// meets 0x4c010, but with 0x11 they share one byte, and the message names the lower one first
// whatever their order in the list.
TEST(Validation, TilesAndDeviceConfiguration) {
  run(
      {
          {"no tiles", [](auto& a) { a.tiles.clear(); }, "application has no tiles"},
          {"duplicate config offset", [](auto& a) { a.device_config_writes = {{4, 1}, {4, 2}}; },
           "unaligned or duplicate device configuration write"},
          {"unaligned config offset", [](auto& a) { a.device_config_writes = {{6, 1}}; },
           "unaligned or duplicate device configuration write"},
          {"distinct config offsets", [](auto& a) { a.device_config_writes = {{0, 7}, {4, 7}}; }, nullptr},
          {"duplicate tile before its segments",
           [](auto& a) {
             // Two faults at once: both tiles are number 3, and the second has a segment at
             // address 0, below the window. The duplicate must be the one reported.
             a.tiles[0].physical_tile = 3;
             a.tiles.push_back(a.tiles[0]);
             a.tiles[1].segments = {segment(0, 1)};
           },
           "duplicate physical tile 3"},
          {"segment below window", [](auto& a) { a.tiles[0].segments = {segment(0x4bfff, 1)}; },
           "invalid segment on tile 0"},
          {"segment ends at window end", [](auto& a) { a.tiles[0].segments = {segment(0xe7ff0, 0x10)}; }, nullptr},
          {"segment ends past window", [](auto& a) { a.tiles[0].segments = {segment(0xe7ff0, 0x11)}; },
           "invalid segment on tile 0"},
          {"data longer than segment", [](auto& a) { a.tiles[0].segments = {segment(0x4c000, 4, 5)}; },
           "invalid segment on tile 0"},
          {"address overflow before window", [](auto& a) { a.tiles[0].segments = {segment(0xfffffff0, 0x20)}; },
           "segment address overflow"},
          {"sum exactly 2^32", [](auto& a) { a.tiles[0].segments = {segment(0xffffffff, 1)}; },
           "segment address overflow"},
          {"zero-size at window end", [](auto& a) { a.tiles[0].segments = {segment(0xe8000, 0)}; }, nullptr},
          {"zero-size with data", [](auto& a) { a.tiles[0].segments = {segment(0x4c000, 0, 1)}; },
           "invalid segment on tile 0"},
          {"duplicate segment overlaps", [](auto& a) { a.tiles[0].segments.push_back(a.tiles[0].segments[0]); },
           "overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c000..0x4c008"},
          {"touching segments", [](auto& a) { a.tiles[0].segments = {segment(0x4c010, 8), segment(0x4c000, 0x10)}; },
           nullptr},
          {"one byte overlap reported sorted",
           [](auto& a) { a.tiles[0].segments = {segment(0x4c010, 8), segment(0x4c000, 0x11)}; },
           "overlapping segments on tile 0: 0x4c000..0x4c011 and 0x4c010..0x4c018"},
          {"zero-size inside another", [](auto& a) { a.tiles[0].segments.push_back(segment(0x4c004, 0)); }, nullptr},
          {"tile without segments", [](auto& a) { a.tiles.push_back({.physical_tile = 1}); }, nullptr},
          {"overlap on a later tile after bad config",
           [](auto& a) {
             // A repeated segment overlaps itself, and offset 1 is not a multiple of 4. The
             // configuration write is reported, so those checks come before the segments.
             a.tiles[0].segments.push_back(a.tiles[0].segments[0]);
             a.device_config_writes = {{1, 0}};
           },
           "unaligned or duplicate device configuration write"},
      },
      zp::sample());
}

// The segment rule by itself, at each boundary, and validation's message
// made from its fault: the window before the data, overflow before both.
TEST(Validation, SegmentFaults) {
  using enum zp::SegmentFault;
  // fault is what segment_fault() returns for the three numbers; message is the text validate()
  // makes from it. Several faults share one text, so the message alone could not tell them apart.
  struct SegmentCase {
    std::uint32_t address, memory_size;
    std::size_t data;
    zp::SegmentFault fault;
    const char* message;  // validation's, for a segment on tile 5
  };
  // The window is 0x9c000 bytes long, so the first row fills it exactly. 0x4bfff + 0x9c002 is
  // 0xe8001 and sticks out at both ends. 0xffffffff with size 0 still fits in 32 bits, so it lies
  // above the window and is no overflow; with size 1 it overflows, and that wins over its 9 data
  // bytes. At 0x4bfff, 5 bytes of data in 4 of memory are reported as starting below the window.
  const std::vector<SegmentCase> cases = {
      {0x4c000, 0x9c000, 0x9c000, none, nullptr},
      {0x4bfff, 1, 0, starts_below_window, "invalid segment on tile 5"},
      {0xe7fff, 2, 0, ends_above_window, "invalid segment on tile 5"},
      {0x4bfff, 0x9c002, 0, starts_below_and_ends_above_window, "invalid segment on tile 5"},
      {0x4c000, 4, 5, data_exceeds_memory_size, "invalid segment on tile 5"},
      {0x4bfff, 4, 5, starts_below_window, "invalid segment on tile 5"},
      {0xe8000, 0, 0, none, nullptr},
      {0xffffffff, 0, 0, ends_above_window, "invalid segment on tile 5"},
      {0xffffffff, 1, 9, address_overflow, "segment address overflow"},
      {0x4c000, 0xffffffff, 0, address_overflow, "segment address overflow"},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(fmt::format("{:#x} + {:#x}, {} data bytes", c.address, c.memory_size, c.data));
    // The rule gets the data length as a number, while the application below holds that many real
    // bytes. Both routes must reach the same verdict.
    EXPECT_EQ(zp::segment_fault(c.address, c.memory_size, c.data), c.fault);
    zp::Application app = zp::sample();
    // The messages name a tile, so it gets the number the table expects.
    app.tiles[0].physical_tile = 5;
    app.tiles[0].segments = {segment(c.address, c.memory_size, c.data)};
    const auto result = app.validate();
    if (c.message == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error();
      // A valid segment has no message to compare.
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(invalid_message(result.error()), c.message);
    // Called directly, the message function must give the same text that validate() produced, so a
    // caller that tests segments by itself can report them in the same words.
    EXPECT_EQ(zp::segment_fault_message(5, c.fault), c.message);
  }
}

// A plan needs an existing tile, one plan per tile, and local indices that count up from 0: {0, 1,
// 2} passes and {0, 2} does not. Binding slices obey the same window as segments.
TEST(Validation, ProfilePlansAndBindings) {
  // Builds a plan whose steps carry just their local indices; the other step fields keep their
  // defaults.
  const auto plan = [](std::uint32_t tile, std::vector<std::uint32_t> indices) {
    zp::TileProfilePlan p{.physical_tile = tile, .steps = {}};
    for (auto i : indices) p.steps.push_back({.local_index = i});
    return p;
  };
  // The slice faults are ordered. A size of 0x1'0000'0000 is one more than 32 bits can hold and is
  // refused as too large. 0xffffff00 + 0x100 reaches 2^32 and is an overflow, although its address
  // is also outside the window. A slice at 0x4bffc ends exactly where the window starts, yet its
  // start is below, so it is refused. The message for an empty name ends in a space, where the
  // name would be.
  run(
      {
          {"plan for missing tile", [&](auto& a) { a.profile_tiles = {plan(9, {0})}; }, "invalid tile profile plan"},
          {"second plan for tile", [&](auto& a) { a.profile_tiles = {plan(0, {}), plan(0, {})}; },
           "invalid tile profile plan"},
          {"gap in local indices", [&](auto& a) { a.profile_tiles = {plan(0, {0, 2})}; }, "invalid tile profile plan"},
          {"empty plan", [&](auto& a) { a.profile_tiles = {plan(0, {})}; }, nullptr},
          {"ordered plan", [&](auto& a) { a.profile_tiles = {plan(0, {0, 1, 2})}; }, nullptr},
          {"empty binding name", [](auto& a) { a.inputs = {binding("", 0, 0x4c000, 4)}; },
           "empty or duplicate binding "},
          {"input and weight share a name",
           [](auto& a) {
             // Each list on its own has no duplicate. The fault shows that inputs and weights
             // share one set of names.
             a.inputs = {binding("x", 0, 0x4c000, 4)};
             a.weights = {binding("x", 0, 0x4c000, 4)};
           },
           "empty or duplicate binding x"},
          {"slice larger than 32 bits", [](auto& a) { a.outputs = {binding("y", 0, 0x4c000, 0x1'0000'0000)}; },
           "binding y slice is too large"},
          {"slice address overflow", [](auto& a) { a.outputs = {binding("y", 0, 0xffffff00, 0x100)}; },
           "binding address overflow"},
          {"slice on missing tile", [](auto& a) { a.outputs = {binding("y", 5, 0x4c000, 4)}; },
           "binding y references invalid tile memory"},
          {"slice below window", [](auto& a) { a.outputs = {binding("y", 0, 0x4bffc, 4)}; },
           "binding y references invalid tile memory"},
          {"slice past window", [](auto& a) { a.outputs = {binding("y", 0, 0xe7ffc, 5)}; },
           "binding y references invalid tile memory"},
          {"slice fills window", [](auto& a) { a.outputs = {binding("y", 0, 0x4c000, 0x9c000)}; }, nullptr},
          {"bad plan before bad binding",
           [&](auto& a) {
             // The plan names a missing tile and the binding has no name and lies outside the
             // window. The plan is reported, so plans are checked before bindings.
             a.profile_tiles = {plan(9, {})};
             a.inputs = {binding("", 0, 0, 0)};
           },
           "invalid tile profile plan"},
      },
      zp::sample());
}

// The cases build on an application with a call named "batched" that has two input slices, and on
// a page 1 of 0x2000 bytes.
TEST(Validation, HostExchange) {
  // The command word takes four bytes: at 0xffc it ends at 0x1000, the end of its page, and at
  // 0xffd it runs one byte past. At u64_max - 1 the sum wraps to 2, which must still be refused.
  // Likewise an output slice at u64_max - 4 with 0x10 bytes wraps to 11. The attach order may
  // repeat a page but must not name one that is missing.
  run(
      {
          {"duplicate page index", [](auto& a) { a.host_exchange.pages = {{0, 0x1000}, {0, 0x2000}}; },
           "invalid host page table"},
          {"attach order names missing page", [](auto& a) { a.host_exchange.attach_order = {5}; },
           "invalid host page table"},
          {"attach order repeats a page", [](auto& a) { a.host_exchange.attach_order = {1, 1}; }, nullptr},
          {"command page missing", [](auto& a) { a.host_exchange.command_page = 7; }, "invalid host startup protocol"},
          {"command word past page", [](auto& a) { a.host_exchange.command_offset = 0xffd; },
           "invalid host startup protocol"},
          {"command word at page end", [](auto& a) { a.host_exchange.command_offset = 0xffc; }, nullptr},
          {"command offset wraps", [](auto& a) { a.host_exchange.command_offset = u64_max - 1; },
           "invalid host startup protocol"},
          {"no calls: command page ignored",
           [](auto& a) {
             // Page 99 does not exist, but with no calls the command page is not looked up, so the
             // application stays valid.
             a.host_exchange.calls.clear();
             a.host_exchange.command_page = 99;
           },
           nullptr},
          {"no invocations before bad batches",
           [](auto& a) {
             // Empty batch ends for two slices would be refused too. The missing invocations are
             // reported first.
             call(a).invocations = 0;
             call(a).input_batch_ends = {};
           },
           "host call batched has no invocations"},
          {"input batches uncovered", [](auto& a) { call(a).input_batch_ends = {1}; },
           "host call batched input batches cover 1 of 2 slices"},
          {"output batch past end", [](auto& a) { call(a).output_batch_ends = {2}; },
           "host call batched has invalid output batch boundary 2"},
          {"slice inside second half of page", [](auto& a) { call(a).inputs[1] = {1, 0x1000, 0, 0x10}; }, nullptr},
          {"slice ends at page end", [](auto& a) { call(a).inputs[1] = {1, 0x1ff0, 0, 0x10}; }, nullptr},
          {"slice past page end", [](auto& a) { call(a).inputs[1] = {1, 0x1ff8, 0, 0x10}; },
           "host call batched exceeds page bounds"},
          {"slice offset + size wraps", [](auto& a) { call(a).outputs[0] = {1, u64_max - 4, 0, 0x10}; },
           "host call batched exceeds page bounds"},
          {"slice on missing page", [](auto& a) { call(a).outputs[0] = {4, 0, 0, 1}; },
           "host call batched references missing page"},
          {"input slices checked before outputs",
           [](auto& a) {
             // The output names a missing page and the input starts at the end of page 1, one byte
             // too far. The input's fault comes out, so inputs are checked before outputs.
             call(a).outputs[0] = {4, 0, 0, 1};
             call(a).inputs[0] = {1, 0x2000, 0, 1};
           },
           "host call batched exceeds page bounds"},
      },
      zeb::test::round_trip_application());
}

// A batch end is the index just past the batch's last slice. The ends must rise strictly from 0,
// stay within the slice count, and finish on it.
TEST(Validation, HostBatchEnds) {
  // The function takes the call for its name in the message; the batch ends and the slice count
  // are passed separately.
  const zp::HostCall named{.name = "explicit-batches"};
  struct BatchCase {
    std::vector<std::uint32_t> ends;
    std::size_t slices;
    const char* expected;
  };
  // With ends {1, 1} the second batch would be empty, so boundary 1 is refused although the
  // coverage is short as well. {0} is refused for the same reason even with no slices, where an
  // empty list is right. The last row tries the largest 32-bit end; slices is a mere count, so no
  // list of that length is built.
  const std::vector<BatchCase> cases = {
      {{}, 1, "host call explicit-batches input batches cover 0 of 1 slices"},
      {{}, 0, nullptr},
      {{1, 1}, 2, "host call explicit-batches has invalid input batch boundary 1"},
      {{3}, 2, "host call explicit-batches has invalid input batch boundary 3"},
      {{0}, 0, "host call explicit-batches has invalid input batch boundary 0"},
      {{1}, 2, "host call explicit-batches input batches cover 1 of 2 slices"},
      {{1, 2}, 2, nullptr},
      {{2}, 2, nullptr},
      {{2, 1}, 2, "host call explicit-batches has invalid input batch boundary 1"},
      {{0xffffffff}, 0xffffffff, nullptr},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ends) + " of " + std::to_string(c.slices));
    // "input" is the word that appears in the messages before "batch" or "batches".
    const auto result = zp::validate_host_batch_ends(named, "input", c.ends, c.slices);
    if (c.expected == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(invalid_message(result.error()), c.expected);
    }
  }
}
