// zebpkg info --segments and --sizes, and the memory map and page that
// agree with --sizes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include <fmt/format.h>

#include <zeb/package.hpp>

#include "package/memory_map.hpp"
#include "zebpkg/page_rows.hpp"
#include "zebpkg/pictures.hpp"
#include "zebpkg/run.hpp"
#include "fixtures.hpp"

namespace zp = zeb::package;
using zeb::test::read_png;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

TEST(ZebpkgInfoTables, SegmentsAndSizes) {
  ScratchDir dir;
  const auto path = dir.path("full.zpkg");
  ASSERT_TRUE(zeb::testing::full_application().write_file(path).has_value());

  const auto segments = run_zebpkg({"info", "--segments", path});
  ASSERT_EQ(segments.status, 0) << segments.err;
  EXPECT_EQ(segments.out,
            "      Tile Index  Address       MemSize   DataSize   ZeroFill  Flags\n"
            "         7     0  0x0004c000         32          3         29  0x5\n"
            "         7     1  0x00050000          0          0          0  0xffffffff\n"
            "         7     2  0x000e7ff0         16         16          0  0x1\n");

  const auto sizes = run_zebpkg({"info", "--sizes", path});
  ASSERT_EQ(sizes.status, 0) << sizes.err;
  // Tile 4294967295 has no segment, but a weight's slice fills its window;
  // tile 7's two slices are the input's and the weight's empty one.
  EXPECT_EQ(
      sizes.out,
      "tile        used_bytes  used_percent  free_bytes  largest_free_gap  largest_free_at  segments  data_bytes  "
      "zero_filled_bytes  memory_bytes  slices\n"
      "4294967295      638976        100.00           0                 0                -         0           0  "
      "                0             0       1\n"
      "7                 2096          0.33      636880            554992          0x60800         3          19  "
      "               29            48       2\n"
      "\n"
      "kind      name  slices   bytes\n"
      "weight      w0       2  638976\n"
      "input   tokens       1    2048\n"
      "output  logits       0       0\n"
      "\n"
      "2 tiles, 641072 of 1277952 bytes of tile memory used (50.16%)\n");

  const auto as_json = nlohmann::json::parse(run_zebpkg({"info", "--segments", "--json", path}).out)["segments"];
  ASSERT_EQ(as_json.size(), 3u);
  EXPECT_EQ(as_json[2], nlohmann::json::parse(R"({"tile": 7, "index": 2, "address": 950256, "memory_size": 16,
                                                   "data_size": 16, "zero_filled": 0, "flags": 1})"));
  const auto sizes_json = nlohmann::json::parse(run_zebpkg({"info", "--sizes", "--json", path}).out);
  EXPECT_EQ(sizes_json["bindings"][0]["bytes"], 0x9c000);
  // Every slice counts once on its tile as in its binding.
  const auto slices = [](const nlohmann::json& rows) {
    std::uint64_t sum = 0;
    for (const auto& row : rows) sum += row["slices"].get<std::uint64_t>();
    return sum;
  };
  EXPECT_EQ(slices(sizes_json["tiles"]), 3u);
  EXPECT_EQ(slices(sizes_json["bindings"]), 3u);
  EXPECT_EQ(run_zebpkg({"info", "--segments", "--sizes", path}).status, 2);
}

namespace {

constexpr std::uint32_t window_base = zp::format::tile_memory_base;

// The fullest tile is the one with few segments: tile 3 has 64 KiB of code
// and a 560 KiB input slice that lies in no segment (its window is full);
// tile 9 has 500 KiB of data, and a weight's two slices in it that overlap
// by 2 KiB. Tile 9 is listed first.
zp::Application two_tiles() {
  zp::Application app;
  app.tiles.push_back(
      {.physical_tile = 9, .segments = {{.address = window_base, .memory_size = 500 * 1024, .flags = 6}}});
  app.tiles.push_back({.physical_tile = 3,
                       .segments = {{.address = window_base, .memory_size = 64 * 1024, .data = {1, 2}, .flags = 5}}});
  app.inputs.push_back(
      {.name = "activations", .slices = {{.tile = 3, .tile_address = window_base + 64 * 1024, .size = 560 * 1024}}});
  app.weights.push_back({.name = "w",
                         .slices = {{.tile = 9, .tile_address = window_base, .size = 0x1000},
                                    {.tile = 9, .tile_address = window_base + 0x800, .size = 0x1000}}});
  return app;
}

}  // namespace

// Used memory is what segments or slices cover, each byte once: --sizes in
// every format, the memory map and the package's page agree on it.
TEST(ZebpkgInfoTables, TheFullestTileIsTheOneWhoseWindowIsFull) {
  ScratchDir dir;
  const auto path = dir.path("two.zpkg");
  ASSERT_TRUE(two_tiles().write_file(path).has_value());

  const auto text = run_zebpkg({"info", "--sizes", path});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "tile  used_bytes  used_percent  free_bytes  largest_free_gap  largest_free_at  segments  data_bytes  "
            "zero_filled_bytes  memory_bytes  slices\n"
            "3         638976        100.00           0                 0                -         1           2  "
            "            65534         65536       1\n"
            "9         512000         80.13      126976            126976          0xc9000         1           0  "
            "           512000        512000       2\n"
            "\n"
            "kind           name  slices   bytes\n"
            "input   activations       1  573440\n"
            "weight            w       2    6144\n"
            "\n"
            "2 tiles, 1150976 of 1277952 bytes of tile memory used (90.06%)\n");

  const auto csv = run_zebpkg({"info", "--sizes", "--format", "csv", path});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "tile,used_bytes,used_percent,free_bytes,largest_free_gap,largest_free_at,segments,data_bytes,"
            "zero_filled_bytes,memory_bytes,slices\n"
            "3,638976,100,0,0,,1,2,65534,65536,1\n"
            "9,512000,80.12820512820512,126976,126976,823296,1,0,512000,512000,2\n"
            "\n"
            "kind,name,slices,bytes\n"
            "input,activations,1,573440\n"
            "weight,w,2,6144\n");

  const auto document = nlohmann::json::parse(run_zebpkg({"info", "--sizes", "--json", path}).out);
  EXPECT_EQ(document["tiles"][0]["tile"], 3);
  EXPECT_EQ(document["tiles"][0]["largest_free_at"], nullptr);
  EXPECT_EQ(document["tiles"][1]["largest_free_at"], window_base + 500 * 1024);
  EXPECT_EQ(document["total"], nlohmann::json::parse(R"({"tiles": 2, "used_bytes": 1150976, "used_percent":
      90.06410256410257, "free_bytes": 126976, "window_bytes": 1277952})"));

  // The map draws tile 3 full (code, then the input) and tile 9 free from 500 KiB on.
  const auto png = dir.path("map.png");
  ASSERT_EQ(run_zebpkg({"info", "--memory-map", path, "-o", png}).status, 0);
  zeb::test::expect_cells(read_png(png).get(), zebpkg::memory_map_layout(2, 5),
                          {{0, 0, zebpkg::code_colour},
                           {0, 127, zebpkg::code_colour},
                           {0, 128, zebpkg::binding_colours[0]},
                           {0, zebpkg::memory_map_columns - 1, zebpkg::binding_colours[0]},
                           {1, 0, zebpkg::binding_colours[1]},
                           {1, 12, zebpkg::data_colour},
                           {1, 999, zebpkg::data_colour},
                           {1, 1000, zebpkg::free_colour}});

  // The page's tables hold the CSV's values, row for row, and its totals the JSON's.
  const auto page_file = dir.path("page.html");
  ASSERT_EQ(run_zebpkg({"report", path, "-o", page_file}).status, 0);
  const std::string page = zeb::test::read_text(page_file);
  EXPECT_EQ(zeb::test::page_rows(page, "tile-sizes"),
            (std::vector<std::string>{"3,638976,100,0,0,,1,2,65534,65536,1",
                                      "9,512000,80.12820512820512,126976,126976,823296,1,0,512000,512000,2"}));
  EXPECT_EQ(zeb::test::page_rows(page, "binding-sizes"),
            (std::vector<std::string>{"input,activations,1,573440", "weight,w,2,6144"}));
  EXPECT_NE(page.find(R"(<dd data-name="used_bytes" data-v="1150976">)"), std::string::npos);
}
