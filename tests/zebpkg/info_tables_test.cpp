// zebpkg info --segments and --sizes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zeb/package.hpp>

#include "zebpkg/run.hpp"
#include "fixtures.hpp"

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
  EXPECT_EQ(sizes.out,
            "      Tile Segments         Data     ZeroFill       Memory\n"
            "         7        3           19           29           48\n"
            "4294967295        0            0            0            0\n"
            "\n"
            "Binding   Slices        Bytes  Name\n"
            "weight         2       638976  w0\n"
            "input          1         2048  tokens\n"
            "output         0            0  logits\n");

  const auto as_json = nlohmann::json::parse(run_zebpkg({"info", "--segments", "--json", path}).out)["segments"];
  ASSERT_EQ(as_json.size(), 3u);
  EXPECT_EQ(as_json[2], nlohmann::json::parse(R"({"tile": 7, "index": 2, "address": 950256, "memory_size": 16,
                                                   "data_size": 16, "zero_filled": 0, "flags": 1})"));
  const auto sizes_json = nlohmann::json::parse(run_zebpkg({"info", "--sizes", "--json", path}).out);
  EXPECT_EQ(sizes_json["bindings"][0]["bytes"], 0x9c000);
  EXPECT_EQ(run_zebpkg({"info", "--segments", "--sizes", path}).status, 2);
}
