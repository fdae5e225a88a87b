// zebpkg sizes: its tables in every format add up to the windows and agree
// with info --sizes and the memory map; --diff pairs tiles and bindings; the
// gates exit 1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "support/files.hpp"
#include "zebpkg/page_rows.hpp"
#include "zebpkg/run.hpp"

namespace zp = zeb::package;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

namespace {

// Writes packages of known contents to a scratch directory, runs the zebpkg binary on them and
// compares its output, messages and exit status with literal numbers. The command takes paths, so
// a test passes each package through written() first and hands the path on. CSV is then split by
// csv_rows, JSON is parsed, and text is matched as it stands. Each test makes its own ScratchDir
// and the only thing they share is the window constant, so their order does not matter. Many
// expected strings are exact, so a change in row order, number format or a builder's contents
// fails here.
std::string written(ScratchDir& dir, const std::string& name, const zp::Application& app) {
  const auto path = dir.path(name);
  // ASSERT_TRUE would not compile here: it returns without a value, and this function returns a
  // string. A failed write is therefore recorded as a failure while the path is still returned,
  // and the test goes on to run the command on it.
  EXPECT_TRUE(app.write_file(path).has_value());
  return path;
}

// The bytes of one tile's window, 638976 in the outputs expected below. Being 64-bit, it makes
// products such as 5000 * window 64-bit too; that one is 3,194,880,000, more than a signed 32-bit
// integer holds.
constexpr std::uint64_t window = zp::format::tile_memory_size;

// The rows of CSV as cells.
std::vector<std::vector<std::string>> csv_rows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    // Cells are split at each comma with no regard for quotes, so this suits only tables whose
    // names hold no comma. An empty cell in the middle is kept, like tile 1's largest_free_at, but
    // std::getline yields nothing after a trailing comma, so a row ending in an empty cell comes
    // out one cell short.
    std::vector<std::string>& cells = rows.emplace_back();
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  }
  return rows;
}

}  // namespace

// Each tile's labels and free add up to its window, in every format, and
// the used bytes are info --sizes' and the memory map's.
TEST(ZebpkgSizes, EveryByteOnceAsInfoSizesAndTheMapCountThem) {
  ScratchDir dir;
  const std::string known = written(dir, "known.zpkg", zeb::test::known_memory_application());
  const auto csv = run_zebpkg({"sizes", "--format", "csv", known});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // Tile 2 shows how a row adds up: 6144 code + 1024 data + 609280 zero_filled = 616448 used, and
  // 22528 free makes 638976. Its largest gap is 12288, so its free bytes lie in more than one
  // piece. Tile 3's gap holds all its 626688 free bytes and starts at 323584, so it ends at
  // 950272, beyond 638976: largest_free_at is an address, not an offset into the window. Tile 1
  // has no gap, hence its empty cell.
  EXPECT_EQ(csv.out,
            "tile,tiles,used_bytes,used_percent,free_bytes,largest_free_gap,largest_free_at,code,data,zero_filled,"
            "slice,biggest,biggest_bytes\n"
            "1,1,638976,100,0,0,,0,0,0,638976,weight w,638976\n"
            "2,1,616448,96.47435897435898,22528,12288,321536,6144,1024,609280,0,zero_filled of segment 3,606208\n"
            "3,1,12288,1.9230769230769231,626688,626688,323584,0,4096,0,8192,input x,8192\n");
  const auto text = run_zebpkg({"sizes", known});
  ASSERT_EQ(text.status, 0) << text.err;
  // The summary adds up the tiles: slice is 638976 + 8192 = 647168, free is 22528 + 626688 =
  // 649216, and used plus free, 1267712 + 649216, is three windows, 1916928.
  EXPECT_NE(text.out.find("\ncode 6144, data 5120, zero_filled 609280, slice 647168, free 649216 (of 1916928 bytes "
                          "of windows)\n3 tiles, 1267712 of 1916928 bytes of tile memory used (66.13%)\n"),
            std::string::npos)
      << text.out;

  const auto sizes = nlohmann::json::parse(run_zebpkg({"sizes", "--json", known}).out);
  const auto info = nlohmann::json::parse(run_zebpkg({"info", "--sizes", "--json", known}).out);
  // The loop uses one index for both arrays, so a difference in length has to end the test before
  // it. Rows are paired by position, which is why the tile numbers are compared as well.
  ASSERT_EQ(sizes["tiles"].size(), info["tiles"].size());
  for (std::size_t i = 0; i < info["tiles"].size(); ++i) {
    const auto& tile = sizes["tiles"][i];
    SCOPED_TRACE(tile.dump());
    EXPECT_EQ(tile["tile"], info["tiles"][i]["tile"]);
    EXPECT_EQ(tile["used_bytes"], info["tiles"][i]["used_bytes"]);
    EXPECT_EQ(tile["largest_free_gap"], info["tiles"][i]["largest_free_gap"]);
    // used_bytes stays out of this sum, since it is already the total of the four labels. For tile
    // 3 it reads 0 + 4096 + 0 + 8192 + 626688 = 638976.
    EXPECT_EQ(tile["code"].get<std::uint64_t>() + tile["data"].get<std::uint64_t>() +
                  tile["zero_filled"].get<std::uint64_t>() + tile["slice"].get<std::uint64_t>() +
                  tile["free_bytes"].get<std::uint64_t>(),
              window);
  }
  EXPECT_EQ(sizes["total"]["used_bytes"], info["total"]["used_bytes"]);
  // The package page's totals (and the memory map's title, from the same computation).
  const auto page = dir.path("page.html");
  ASSERT_EQ(run_zebpkg({"report", known, "-o", page}).status, 0);
  const std::string html = zeb::test::read_text(page);
  EXPECT_NE(html.find(R"(<dd data-name="used_bytes" data-v="1267712">)"), std::string::npos);
  // Its fullest tiles are the command's rows, and its histogram counts every tile once.
  std::vector<std::string> lines;
  // page_rows gives each table row as one comma-separated string, so the cells are joined again to
  // compare like with like. The first line is the CSV header, which the page's rows do not
  // include, and is erased next.
  for (const auto& cells : csv_rows(csv.out)) lines.push_back(fmt::format("{}", fmt::join(cells, ",")));
  lines.erase(lines.begin());
  EXPECT_EQ(zeb::test::page_rows(html, "fullest-tiles"), lines);
  const std::vector<std::string> histogram = zeb::test::page_rows(html, "fullness");
  // Ten bands of 10% and one more for full tiles: tile 1 at 100% counts in the last one, not in
  // 90-100%. The size is asserted because fixed indexes up to 10 follow.
  ASSERT_EQ(histogram.size(), 11u);
  EXPECT_TRUE(histogram[0].starts_with("0-10%,1,33.333")) << histogram[0];    // tile 3
  EXPECT_TRUE(histogram[9].starts_with("90-100%,1,33.333")) << histogram[9];  // tile 2
  EXPECT_TRUE(histogram[10].starts_with("full,1,33.333")) << histogram[10];   // tile 1

  // Any nesting adds up to the windows; a slice's key is its binding's name.
  const auto by = run_zebpkg({"sizes", "--by", "binding,tile", "--format", "csv", known});
  ASSERT_EQ(by.status, 0) << by.err;
  // The outer groups are ordered by their total over all tiles, largest first: [free] 649216, w
  // 638976, [zero_filled] 609280, x 8192, [code] 6144, [data] 5120. That is why w's row follows
  // [free] on tile 2 with only 22528. Percentages are of the three windows together: 626688 /
  // 1916928 = 32.69%. Bytes of no binding go under bracketed names, and tile 1, with nothing free,
  // has no [free] row.
  EXPECT_EQ(by.out,
            "binding,tile,bytes,percent\n"
            "[free],3,626688,32.69230769230769\n"
            "[free],2,22528,1.1752136752136753\n"
            "w,1,638976,33.333333333333336\n"
            "[zero_filled],2,609280,31.784188034188034\n"
            "x,3,8192,0.42735042735042733\n"
            "[code],2,6144,0.32051282051282054\n"
            "[data],3,4096,0.21367521367521367\n"
            "[data],2,1024,0.053418803418803416\n");
  const auto tree = run_zebpkg({"sizes", "--by", "tile,kind", "--tiles", "3", known});
  ASSERT_EQ(tree.status, 0) << tree.err;
  // --tiles narrows the totals as well as the rows: percentages and summary are against tile 3's
  // single window of 638976 bytes, not the package's three. The binding x shows up as input, its
  // kind, because the second level here is kind.
  EXPECT_EQ(tree.out,
            "tile / kind   bytes  percent\n"
            "3            638976  100.00%\n"
            "  free       626688   98.08%\n"
            "  input        8192    1.28%\n"
            "  data         4096    0.64%\n"
            "\n"
            "code 0, data 4096, zero_filled 0, slice 8192, free 626688 (of 638976 bytes of windows)\n"
            "1 tile, 12288 of 638976 bytes of tile memory used (1.92%)\n");
}

// 5,000 tiles: --top keeps the largest rows of each level and sums the
// rest as [other], so that the rows still add up.
TEST(ZebpkgSizes, TopSumsTheRestAsOther) {
  ScratchDir dir;
  const std::string many = written(dir, "many.zpkg", zeb::test::code_and_data_application(5000));
  const auto tiles = nlohmann::json::parse(run_zebpkg({"sizes", "--json", "--top", "3", many}).out);
  // Three tiles are kept and one row stands for the rest. A gap belongs to a single tile, so that
  // row has null for it rather than 0, which is what a full tile reports.
  ASSERT_EQ(tiles["tiles"].size(), 4u);
  EXPECT_EQ(tiles["tiles"][3]["tile"], "[other]");
  EXPECT_EQ(tiles["tiles"][3]["tiles"], 4997);
  EXPECT_EQ(tiles["tiles"][3]["largest_free_gap"], nullptr);
  std::uint64_t used = 0;
  for (const auto& row : tiles["tiles"]) used += row["used_bytes"].get<std::uint64_t>();
  EXPECT_EQ(used, tiles["total"]["used_bytes"]);
  // Each tile holds 4096 code + 16384 zero fill + 2048 slice = 22528 bytes, 112,640,000 in all.
  // The check before ties the rows to the command's total; this one ties that total to what the
  // package was built with.
  EXPECT_EQ(tiles["total"]["used_bytes"], 5000u * (0x1000 + 0x4000 + 0x800));

  const auto rows = csv_rows(run_zebpkg({"sizes", "--by", "tile,label", "--top", "2", "--format", "csv", many}).out);
  // Two tiles of free, zero fill and [other] (code and slice), then [other] for 4,998 tiles.
  ASSERT_EQ(rows.size(), 1u + 2 * 3 + 1);
  // rows[0] is the header, and tile 0 leads although all tiles are equally full. Its two largest
  // labels fill rows 1 and 2, so [other] is 4096 + 2048 = 6144 bytes, and 6144 of 3,194,880,000 is
  // 0.000192%.
  EXPECT_EQ(rows[3], (std::vector<std::string>{"0", "[other]", "6144", "0.0001923076923076923"}));
  EXPECT_EQ(rows.back()[0], "[other]");
  // This row folds whole tiles, free bytes included, so it amounts to complete windows and not to
  // used bytes.
  EXPECT_EQ(rows.back()[2], std::to_string(4998 * window));
  std::uint64_t sum = 0;
  // Starts at 1 because the header's third cell is the word bytes, on which std::stoull would
  // throw.
  for (std::size_t i = 1; i < rows.size(); ++i) sum += std::stoull(rows[i][2]);
  EXPECT_EQ(sum, 5000 * window);

  const auto text = run_zebpkg({"sizes", many});  // text keeps 20 tiles by default
  EXPECT_NE(text.out.find("\n[other]   4980 "), std::string::npos) << text.out.substr(0, 400);
}

// Code grew by 0x200 on each of 256 tiles, moving the data after it: the
// diff says so in a few lines, and a moved segment is no change.
TEST(ZebpkgSizes, DiffPairsTilesAndSaysTheGrowthInAFewLines) {
  ScratchDir dir;
  const std::string a = written(dir, "a.zpkg", zeb::test::code_and_data_application(256));
  const std::string b = written(dir, "b.zpkg", zeb::test::code_and_data_application(256, 0x200));
  const auto diff = run_zebpkg({"sizes", "--diff", a, b});
  ASSERT_EQ(diff.status, 0) << diff.err;
  // 256 tiles of 22528 bytes make 5767168, and 256 * 512 = 131072 more make 5898240. Labels
  // without a change get no row, so zero_filled and slice are absent, and tiles with the same
  // change share one line. No binding is listed, since code belongs to none and the slice kept its
  // size.
  EXPECT_EQ(diff.out, fmt::format("{} -> {}: used 5767168 -> 5898240 bytes (+131072) in 256 -> 256 tiles\n"
                                  "\n"
                                  "by label:\n"
                                  "label  old_bytes  new_bytes   change\n"
                                  "code     1048576    1179648  +131072\n"
                                  "\n"
                                  "by tile:\n"
                                  "  tiles 0-255 (256 tiles): used +512 (code +512) each\n"
                                  "\n"
                                  "by binding:\n"
                                  "  none\n",
                                  a, b));
  const auto document = nlohmann::json::parse(run_zebpkg({"sizes", "--diff", "--json", "--by", "label", a, b}).out);
  EXPECT_EQ(
      document["rows"],
      nlohmann::json::parse(R"([{"label": "code", "old_bytes": 1048576, "new_bytes": 1179648, "change": 131072}])"));
  EXPECT_EQ(document["total"]["change"], 128 * 1024);

  // The gate: each tile grew 512 bytes, 2.27% of the 22,528 it used.
  struct Gate {
    const char* limit;
    int status;
  };
  // Growth equal to the limit passes and one byte more fails, hence the pair 512 and 511. A
  // percentage is taken of the tile's old used bytes, and 3% and 2% lie on either side of the real
  // share.
  for (const Gate& gate : {Gate{"512", 0}, Gate{"511", 1}, Gate{"3%", 0}, Gate{"2%", 1}}) {
    SCOPED_TRACE(gate.limit);
    const auto gated = run_zebpkg({"sizes", "--diff", a, b, "--fail-above", gate.limit});
    EXPECT_EQ(gated.status, gate.status);
    // A gate speaks only through standard error and the exit status; the report itself stays the
    // same whether the gate passes or fails.
    EXPECT_EQ(gated.out, diff.out);
    if (gate.status == 1) {
      EXPECT_TRUE(gated.err.starts_with("zebpkg: sizes: tile 0's used bytes grew by 512 from 22528")) << gated.err;
      // All 256 tiles are over the limit, so 246 more means that ten are named one by one before
      // the rest are counted.
      EXPECT_TRUE(gated.err.ends_with("zebpkg: sizes: and 246 more\n")) << gated.err;
    }
  }
}

// The page of a package against its baseline: the diff's tables and both
// memory maps.
TEST(ZebpkgSizes, ThePageOfAPackageAgainstItsBaseline) {
  ScratchDir dir;
  const std::string a = written(dir, "a.zpkg", zeb::test::code_and_data_application(256));
  const std::string b = written(dir, "b.zpkg", zeb::test::code_and_data_application(258, 0x200));
  const auto page_file = dir.path("page.html");
  const auto made = run_zebpkg({"report", b, "--baseline", a, "-o", page_file});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string page = zeb::test::read_text(page_file);
  // Code grows on old and new tiles alike: 256 * 512 + 2 * 4608 = 140288. The other two labels
  // grow only through the two added tiles, 2 * 16384 and 2 * 2048.
  EXPECT_EQ(zeb::test::page_rows(page, "growth-labels"),
            (std::vector<std::string>{"code,1048576,1188864,+140288", "zero_filled,4194304,4227072,+32768",
                                      "slice,524288,528384,+4096"}));
  // Added tiles are counted from nothing and get their own row: 4608 + 16384 + 2048 = 23040 each,
  // 46080 for both. With the 131072 of the old tiles that is 177152, the same as the three label
  // rows together.
  EXPECT_EQ(zeb::test::page_rows(page, "growth-tiles"),
            (std::vector<std::string>{"0-255,256,+512,code +512,+131072",
                                      "256-257,2,+23040,code +4608, zero_filled +16384, slice +2048,+46080"}));
  EXPECT_NE(page.find("Tiles only in " + b + ": 256-257."), std::string::npos);
  EXPECT_EQ(zeb::test::page_rows(page, "growth-bindings"), (std::vector<std::string>{"w,524288,528384,+4096"}));
  std::size_t maps = 0;
  // The search resumes one byte past each match; resuming at the match itself would find it again
  // without end.
  for (std::size_t at = page.find("alt=\"memory map of "); at != std::string::npos;
       at = page.find("alt=\"memory map of ", at + 1)) {
    ++maps;
  }
  EXPECT_EQ(maps, 2u);
  // The gates are the sizes diff's.
  EXPECT_EQ(run_zebpkg({"report", b, "--baseline", a, "--fail-above", "5", "-o", page_file}).status, 2);
}

// Data and a slice moved 64 KiB higher on every tile, nothing grew: no
// change, and the gate passes at 0.
TEST(ZebpkgSizes, ARelayoutIsNoGrowth) {
  ScratchDir dir;
  const std::string a = written(dir, "a.zpkg", zeb::test::relaid_application(false));
  const std::string b = written(dir, "b.zpkg", zeb::test::relaid_application(true));
  // Growth of 0 is not above a limit of 0, so this gate passes only if no tile's used bytes rose,
  // wherever its segments went.
  const auto diff = run_zebpkg({"sizes", "--diff", a, b, "--fail-above", "0"});
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_NE(diff.out.find("(+0) in 16 -> 16 tiles\n\nby label:\n  none\n\nby tile:\n  none\n\nby binding:\n  none\n"),
            std::string::npos)
      << diff.out;
  EXPECT_EQ(nlohmann::json::parse(run_zebpkg({"sizes", "--diff", "--json", a, b}).out)["rows"].size(), 0u);
  EXPECT_EQ(run_zebpkg({"diff", a, b}).status, 1);  // while the packages do differ
}

// Tiles in one package only are named, and their bytes count as growth
// from nothing (or a loss to nothing).
TEST(ZebpkgSizes, TilesThatAppearOrDisappearAreSaid) {
  ScratchDir dir;
  const std::string a = written(dir, "a.zpkg", zeb::test::code_and_data_application(4));
  const std::string b = written(dir, "b.zpkg", zeb::test::code_and_data_application(6));
  const auto grew = run_zebpkg({"sizes", "--diff", a, b, "--fail-above", "100%"});
  EXPECT_EQ(grew.status, 1);
  EXPECT_NE(grew.out.find(fmt::format("\ntiles only in {}: 4-5\n", b)), std::string::npos) << grew.out;
  EXPECT_NE(grew.out.find("  tiles 4-5 (2 tiles): used +22528 (code +4096, zero_filled +16384, slice +2048) each\n"),
            std::string::npos)
      << grew.out;
  // The four old tiles are unchanged and go unnamed. Growth from 0 bytes is no finite percentage,
  // so a new tile fails even at 100%, and the message says so in place of an old size.
  EXPECT_EQ(grew.err,
            "zebpkg: sizes: tile 4's used bytes grew by 22528 (a new tile), above 100%\n"
            "zebpkg: sizes: tile 5's used bytes grew by 22528 (a new tile), above 100%\n");
  const auto shrank = run_zebpkg({"sizes", "--diff", "--json", b, a});
  ASSERT_EQ(shrank.status, 0) << shrank.err;
  const auto document = nlohmann::json::parse(shrank.out);
  EXPECT_EQ(document["removed_tiles"], nlohmann::json::parse("[4, 5]"));
  // With OLD and NEW swapped, the same two tiles count as a loss of 45056 bytes.
  EXPECT_EQ(document["total"]["change"], -2 * 22528);
}

TEST(ZebpkgSizes, TheFullnessGate) {
  ScratchDir dir;
  const std::string known = written(dir, "known.zpkg", zeb::test::known_memory_application());
  const auto full = run_zebpkg({"sizes", known, "--fail-fullness", "96%"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err,
            "zebpkg: sizes: tile 1 is 100.00% full (638976 of 638976 bytes used), above 96%\n"
            "zebpkg: sizes: tile 2 is 96.47% full (616448 of 638976 bytes used), above 96%\n");
  // Reaching the limit is allowed, so tile 1 at exactly 100% passes; the percent sign may be left
  // out.
  EXPECT_EQ(run_zebpkg({"sizes", known, "--fail-fullness", "100"}).status, 0);
  // Only the chosen tiles are gated: tile 3 at 1.92% passes, though tiles 1 and 2 would fail at
  // 2%.
  EXPECT_EQ(run_zebpkg({"sizes", known, "--tiles", "3", "--fail-fullness", "2%"}).status, 0);
  // With a gate, a package that cannot be read is trouble (2), not a failed gate.
  EXPECT_EQ(run_zebpkg({"sizes", dir.path("missing.zpkg"), "--fail-fullness", "50%"}).status, 2);
  EXPECT_EQ(run_zebpkg({"sizes", dir.path("missing.zpkg")}).status, 1);
  // --tiles that chooses none is said; under a gate it is trouble, never a pass on nothing.
  const auto none = run_zebpkg({"sizes", known, "--tiles", "99999"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.err.find("no tile of the package is among --tiles: the sizes show none"), std::string::npos);
  // The first element spells out its type because a braced list inside a braced list gives the
  // loop nothing to deduce from. The second case compares a package with itself, which would pass
  // at 0 if the gate ran at all, so only a refusal gives 2.
  for (const std::vector<std::string>& gated : {std::vector<std::string>{"sizes", known, "--fail-fullness", "1%"},
                                                {"sizes", "--diff", known, known, "--fail-above", "0"}}) {
    // The elements of a braced list are const, so each is copied before --tiles is appended.
    std::vector<std::string> args = gated;
    args.insert(args.end(), {"--tiles", "99999"});
    const auto refused = run_zebpkg(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("a gate on none would pass whatever it holds"), std::string::npos) << refused.err;
  }
}

TEST(ZebpkgSizes, UsageErrorsSayWhatIsWrong) {
  ScratchDir dir;
  const std::string known = written(dir, "known.zpkg", zeb::test::known_memory_application());
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The cases name a readable package or standard input, so status 2 comes from the arguments and
  // not from a file that cannot be read. Each text need only occur somewhere in standard error.
  const Case cases[] = {
      {{"sizes", "--by", "tile,size", known},
       "'size' is not a level: levels are tile, label, binding, kind or segment"},
      {{"sizes", "--by", "tile,tile", known}, "tile is named twice"},
      {{"sizes", "--by", "", known}, "'' is not a level"},
      {{"sizes", "--diff", known}, "--diff compares two packages: give OLD and NEW"},
      {{"sizes", known, known}, "sizes reads one package; --diff compares two"},
      {{"sizes", "--diff", "-", "-"}, "standard input is read once: give - for OLD or NEW, not both"},
      {{"sizes", known, "--fail-above", "5"}, "--fail-above is a gate on --diff's growth"},
      {{"sizes", "--diff", known, known, "--fail-above", "5x"}, "'5x' is not a number of bytes or a percentage"},
      {{"sizes", "--diff", known, known, "--fail-above", "-1%"}, "'-1%' is not a share"},
      {{"sizes", known, "--fail-fullness", "101%"}, "'101%' is not a share of the window from 0% to 100%"},
      {{"sizes", known, "--top", "-1"}, "--top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const auto run = run_zebpkg(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // The arguments must be refused before anything is printed, so that no partial table reaches a
    // pipe.
    EXPECT_EQ(run.out, "");
  }
}
