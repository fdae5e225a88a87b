// zebpkg diff: a difference in each kind of record, by path, with diff's
// exit codes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zeb/package.hpp>

#include "zebpkg/run.hpp"
#include "fixtures.hpp"
#include "support/evolution.hpp"
#include "support/files.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

namespace {

// full_application() with one change in every part of the package.
zp::Application changed_everywhere() {
  zp::Application app = zeb::testing::full_application();
  app.compiler_version = "zebcc 4.3.0";
  app.tiles[0].segments[0].data = {1, 9, 3};  // one byte at 0x4c001
  app.tiles[0].segments[2].data[15] = 0;      // and one at 0xe7fff
  app.tiles[0].command_address = 0x4c104;
  // The edits above go through tiles[0], tile 7, which this erase at index 1 leaves in place.
  // Tiles are matched by number and not by position, so tile 8, pushed into the freed index below,
  // shows as an addition beside a removal and not as a change.
  app.tiles.erase(app.tiles.begin() + 1);  // tile 0xffffffff removed
  // This slice sat on tile 0xffffffff, which has just been erased; moving it to tile 7 keeps b
  // from placing a weight on a tile it no longer has.
  app.weights[0].slices[0].tile = 7;
  app.tiles.push_back({.physical_tile = 8, .segments = {{.address = 0x4c000, .memory_size = 4, .data = {1}}}});
  app.inputs[0].slices[0].size = 0x400;
  app.outputs.push_back({.name = "scores", .dtype = "f32"});
  app.host_exchange.command_offset = 0xff8;
  app.host_exchange.calls[1].invocations = 2;
  // Entry points are matched by name, so a rename is not a changed field: "main" is only in A and
  // "start" only in B, two differences for one edit.
  app.entry_points[0].name = "start";
  app.device_config_writes[1].value = 0;
  app.profile_tiles[0].steps[1].kind = zp::ProfileStepKind::Compute;
  return app;
}

}  // namespace

TEST(ZebpkgDiff, NamesEachDifferenceByPath) {
  ScratchDir dir;
  const auto a = dir.path("a.zpkg"), b = dir.path("b.zpkg");
  ASSERT_TRUE(zeb::testing::full_application().write_file(a).has_value());
  const auto written = changed_everywhere().write_file(b);
  ASSERT_TRUE(written.has_value()) << written.error();

  const auto run = run_zebpkg({"diff", a, b});
  EXPECT_EQ(run.status, 1) << run.err;
  // Addresses and offsets print in hex, sizes and counts in decimal, and byte ranges exclude their
  // end: byte 15 of segment 0xe7ff0 is 0xe7fff..0xe8000. The closing line counts by kind of change
  // (10 + 3 + 2 = 15), then by top-level field in alphabetical order, unlike the lines above it.
  const std::string expected =
      "~ compiler_version: \"zebcc 4.2.0-ü\" -> \"zebcc 4.3.0\"\n"
      "~ tiles[7].command_address: 0x4c100 -> 0x4c104\n"
      "~ tiles[7].segments[0x4c000].data: 1 byte differs at 0x4c001..0x4c002\n"
      "~ tiles[7].segments[0xe7ff0].data: 1 byte differs at 0xe7fff..0xe8000\n"
      "- tiles[4294967295]: only in A\n"
      "+ tiles[8]: only in B\n"
      "~ inputs[\"tokens\"].slices[0].size: 2048 -> 1024\n"
      "+ outputs[\"scores\"]: only in B\n"
      "~ weights[\"w0\"].slices[0].tile: 4294967295 -> 7\n"
      "~ host_exchange.command_offset: 0xffc -> 0xff8\n"
      "~ host_exchange.calls[\"second\"].invocations: 4294967295 -> 2\n"
      "- entry_points[\"main\"]: only in A\n"
      "+ entry_points[\"start\"]: only in B\n"
      "~ device_config_writes[0xfffffffc].value: 4294967295 -> 0\n"
      "~ profile_tiles[7].steps[1].kind: Idle -> Compute\n"
      "15 differences: 10 changed, 3 only in B, 2 only in A; in compiler_version (1), device_config_writes (1), "
      "entry_points (2), host_exchange (2), inputs (1), outputs (1), profile_tiles (1), tiles (5), weights (1)\n";
  EXPECT_EQ(run.out, expected);

  const auto as_json = run_zebpkg({"diff", "--json", a, b});
  EXPECT_EQ(as_json.status, 1);
  const auto document = nlohmann::json::parse(as_json.out);
  EXPECT_FALSE(document["equal"].get<bool>());
  ASSERT_EQ(document["differences"].size(), 15u);
  EXPECT_EQ(document["differences"][0]["b"], "zebcc 4.3.0");
  // JSON gives the same half-open range in decimal: 0x4c001 is 311297, and the end is one more.
  EXPECT_EQ(document["differences"][2]["ranges"], nlohmann::json::parse("[[311297, 311298]]"));
  EXPECT_EQ(document["differences"][4]["change"], "removed");
}

TEST(ZebpkgDiff, ExitCodesAreDiffs) {
  ScratchDir dir;
  const auto a = dir.path("a.zpkg");
  ASSERT_TRUE(zeb::testing::full_application().write_file(a).has_value());
  const auto same = run_zebpkg({"diff", a, a});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "");
  const auto same_json = run_zebpkg({"diff", "--json", a, a});
  EXPECT_EQ(nlohmann::json::parse(same_json.out)["equal"], true);

  ASSERT_TRUE(zp::sample().write_file(dir.path("sample.zpkg")).has_value());
  EXPECT_EQ(run_zebpkg({"diff", a, dir.path("sample.zpkg")}).status, 1);
  const auto missing = run_zebpkg({"diff", a, dir.path("missing.zpkg")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("missing.zpkg: No such file or directory"), std::string::npos) << missing.err;
  // One operand is a usage error and shares status 2 with the file that cannot be opened, which
  // leaves 1 to mean a real difference.
  EXPECT_EQ(run_zebpkg({"diff", a}).status, 2);
}

// diff answers by the records' equality, where order counts; equal records in
// different bytes are equal unless fields this version does not read are there.
TEST(ZebpkgDiff, AnswersByTheRecordsEquality) {
  ScratchDir dir;
  const zp::Application base = zeb::testing::full_application();
  const auto a = dir.path("a.zpkg");
  ASSERT_TRUE(base.write_file(a).has_value());
  // Writes the variant to b.zpkg, over the previous one, and compares it with the unchanged
  // a.zpkg. The inequality check ties diff's answer to operator==, the rule this test is about.
  const auto diff_with = [&](const zp::Application& other) {
    const auto b = dir.path("b.zpkg");
    const auto written = other.write_file(b);
    EXPECT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(base == other, false);
    return run_zebpkg({"diff", a, b});
  };

  zp::Application swapped = base;
  // The swap changes order and no content, so diff must report one reordering that lists both
  // orders, not a change for each field at each index.
  std::swap(swapped.tiles[0], swapped.tiles[1]);
  auto run = diff_with(swapped);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "~ tiles: order 7, 4294967295 -> order 4294967295, 7\n"
            "1 difference: 1 reordered; in tiles (1)\n");

  // One segment inserted is one addition, and byte ranges stay in their own
  // segment's addresses.
  zp::Application inserted = base;
  auto& segments = inserted.tiles[0].segments;
  segments.insert(segments.begin() + 1, zp::Segment{.address = 0x60000, .memory_size = 4, .data = {1, 2}});
  // back() is taken after the insertion, so it is still segment 0xe7ff0, now one index further on.
  // Pairing segments by index would report changes in the shifted ones too.
  segments.back().data[15] = 0;
  run = diff_with(inserted);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "~ tiles[7].segments[0xe7ff0].data: 1 byte differs at 0xe7fff..0xe8000\n"
            "+ tiles[7].segments[0x60000]: only in B\n"
            "2 differences: 1 changed, 1 only in B; in tiles (2)\n");

  // Equal records in other bytes: a newer writer's layout with nothing in
  // its added fields is only another encoding; with something there, we
  // cannot vouch for what we do not read.
  const auto b = dir.path("newer.zpkg");
  // The lambda keeps the vector in a named variable so that begin() and end() belong to one
  // object; two calls to newer_package would give iterators of different vectors.
  zeb::test::write_text(b, [&] {
    const auto bytes = zeb::test::newer_package(base, false);
    return std::string(bytes.begin(), bytes.end());
  }());
  run = run_zebpkg({"diff", a, b});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "= equal records, encoded differently\n");
  zeb::test::write_text(b, [&] {
    const auto bytes = zeb::test::newer_package(base);
    return std::string(bytes.begin(), bytes.end());
  }());
  run = run_zebpkg({"diff", a, b});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "? equal records, but B (first in the root) carries fields this version does not read; they may differ\n");
  const auto document = nlohmann::json::parse(run_zebpkg({"diff", "--json", a, b}).out);
  // equal is false while differences is empty, because unread fields cannot be listed. A script
  // has to test equal and not the length of the list.
  EXPECT_EQ(document["equal"], false);
  EXPECT_EQ(document["differences"].size(), 0u);
}
