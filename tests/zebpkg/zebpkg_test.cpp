// zebpkg driven as a user drives it: exit codes, messages, standard
// streams, JSON that round-trips, images, profile summaries and traces.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zeb/package.hpp>

#include "zebpkg/run.hpp"
#include "support/builders.hpp"
#include "support/raw_message.hpp"

namespace zp = zeb::package;
using nlohmann::json;
using zeb::test::as_text;
using zeb::test::run_zebpkg;
using zeb::test::ScratchDir;

namespace {

// Writes the package through the library rather than through zebpkg, so a test's input does not
// depend on the commands it goes on to drive. Calling it again with the same directory and name
// reuses the path, as the round-trip loop does with app.zpkg.
std::string write_package(const ScratchDir& dir, const std::string& name, const zp::Application& app) {
  const std::string path = dir.path(name);
  // ASSERT_TRUE returns from the enclosing function without a value, so it cannot compile in one
  // that returns a string. A failed write is recorded here and the caller still gets the path.
  EXPECT_TRUE(app.write_file(path).has_value());
  return path;
}

}  // namespace

// Asking for help or the version exits 0 and answers on standard output; a command line that
// cannot be understood exits 2 and complains on standard error. Status 1 is left for input that is
// itself refused, as the next test expects.
TEST(Zebpkg, HelpVersionAndUsage) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"profile", "summary", "--help"}}) {
    const auto run = run_zebpkg(args);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_FALSE(run.out.empty());
  }
  // In order: no command, an unknown command, a missing operand, an image with neither --tile nor
  // --all, a --by value outside the accepted ones, and an unknown flag. The test creates no input
  // files, so status 2 also shows that the usage error wins over a missing file.
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"frobnicate"},
                                                                {"info"},
                                                                {"image", "x.zpkg", "-o", "y"},
                                                                {"profile", "summary", "r", "--by", "colour"},
                                                                {"validate", "--no-such-flag", "x"}}) {
    const auto run = run_zebpkg(args);
    // The whole vector is printed because the first case is empty, where args[0] would be out of
    // bounds.
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
}

// The runs in the table must print exactly one error on standard error, led by the path as it was
// given, and leave standard output empty. The validate runs after it differ: there a refusal is a
// result, so it goes to standard output without the "zebpkg: error:" lead.
TEST(Zebpkg, FailuresNameTheFileAndExitOne) {
  ScratchDir dir;
  const auto good = zeb::test::package_bytes(zp::sample());
  // Keeps the first 20 bytes of a good package, so the message breaks off early. This needs the
  // sample to be at least 20 bytes long, or the end iterator would lie past the vector.
  zeb::test::write_text(dir.path("truncated.zpkg"), as_text(std::vector(good.begin(), good.begin() + 20)));
  zeb::test::write_text(
      dir.path("foreign.zpkg"),
      as_text(zeb::test::raw_package([](zp::wire::Application::Builder r) { r.setSchemaVersion(4); })));
  // Both segments get the same range, 0x4c000 + 8 = 0x4c008, which is why the expected error
  // prints that range twice. The tile's number is not set here, so the 0 in the message is what
  // raw_package starts with.
  zeb::test::write_text(dir.path("overlap.zpkg"), as_text(zeb::test::raw_package([](zp::wire::Application::Builder r) {
                          auto segments = r.getTiles()[0].initSegments(2);
                          for (auto s : segments) {
                            s.setAddress(0x4c000);
                            s.setMemorySize(8);
                          }
                        })));
  struct Case {
    std::vector<std::string> args;
    // The complete text expected on standard error, final newline included; it is compared for
    // equality, not searched for.
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"info", dir.path("missing.zpkg")},
       "zebpkg: error: " + dir.path("missing.zpkg") + ": No such file or directory\n"},
      {{"info", dir.path("truncated.zpkg")},
       "zebpkg: error: " + dir.path("truncated.zpkg") + ": malformed message: message ends prematurely\n"},
      {{"info", dir.path("foreign.zpkg")},
       "zebpkg: error: " + dir.path("foreign.zpkg") + ": incompatible package header\n"},
      {{"image", dir.path("overlap.zpkg"), "--tile", "0", "-o", dir.path("x")},
       "zebpkg: error: " + dir.path("overlap.zpkg") +
           ": overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c000..0x4c008\n"},
      {{"image", dir.path("truncated.zpkg"), "--all", "-o", dir.path("x")},
       "zebpkg: error: " + dir.path("truncated.zpkg") + ": malformed message: message ends prematurely\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto run = run_zebpkg(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }

  // One refused file does not stop the run: the package on standard input is still checked and
  // reported as <stdin>, in argument order, while the exit status stays 1 for the earlier refusal.
  const auto run = run_zebpkg({"validate", dir.path("foreign.zpkg"), "-"}, as_text(good));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, dir.path("foreign.zpkg") + ": incompatible package header\n<stdin>: ok\n");
  const auto ok = run_zebpkg({"validate", "-"}, as_text(good));
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "<stdin>: ok\n");

  // With --json the exit status still tells of the refusal, and standard output must still parse
  // as one document.
  const auto as_json = run_zebpkg({"validate", "--json", dir.path("overlap.zpkg")});
  EXPECT_EQ(as_json.status, 1);
  const json verdicts = json::parse(as_json.out);
  EXPECT_EQ(verdicts["format"], "zebpkg.validate");
  EXPECT_EQ(verdicts["results"][0]["ok"], false);
  EXPECT_EQ(verdicts["results"][0]["error"]["kind"], "Invalid");
}

// The segment rule's messages name no segment: validate says which one on
// a line beneath, with its range and the window's, in text and JSON, for a
// package and for the same package spelt in JSON.
TEST(Zebpkg, ValidateNamesTheSegmentOutsideTheWindow) {
  ScratchDir dir;
  // The three numbers describe segment 1 of the package built below. An empty message marks a
  // package that must be accepted, and its detail and fault are then not looked at.
  struct Case {
    std::uint32_t address, memory_size, data_size;
    std::string message, detail, fault;
  };
  const std::string window = "the tile memory window 0x4c000..0xe8000";
  // The window's upper bound is exclusive: 0xe7ff0 + 0x11 = 0xe8001 is one byte too far, while the
  // last case, 0xe7ff0 + 0x10 = 0xe8000, just fits. The data case lies inside the window, so its 5
  // bytes against a memory size of 4 are its one fault.
  const std::vector<Case> cases = {
      {0x4bff0, 0x20, 0, "invalid segment on tile 7",
       "tile 7, segment 1 at 0x4bff0: 0x4bff0..0x4c010 starts below " + window, "starts_below_window"},
      {0xe7ff0, 0x11, 0, "invalid segment on tile 7",
       "tile 7, segment 1 at 0xe7ff0: 0xe7ff0..0xe8001 ends above " + window, "ends_above_window"},
      {0x4b000, 0xa0000, 0, "invalid segment on tile 7",
       "tile 7, segment 1 at 0x4b000: 0x4b000..0xeb000 starts below and ends above " + window,
       "starts_below_and_ends_above_window"},
      {0x50000, 4, 5, "invalid segment on tile 7",
       "tile 7, segment 1 at 0x50000: 0x50000..0x50004 (in " + window +
           ") holds 5 data bytes, more than its memory size of 4",
       "data_exceeds_memory_size"},
      {0xfffffff0, 0x20, 0, "segment address overflow",
       "tile 7, segment 1 at 0xfffffff0: 0xfffffff0..0x100000010 ends beyond 32-bit addresses (the tile memory "
       "window is 0x4c000..0xe8000)",
       "address_overflow"},
      {0xe7ff0, 0x10, 0, "", "", ""},  // ends where the window does
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    const std::string path = dir.path("segment.zpkg");
    zeb::test::write_text(path, as_text(zeb::test::raw_package([&](zp::wire::Application::Builder r) {
                            auto tile = r.getTiles()[0];
                            // A number other than the tile's index, so that a message built from
                            // the index would say 0 and fail.
                            tile.setPhysicalTile(7);
                            auto segments = tile.initSegments(2);
                            // Segment 0 is valid, so a report that took the first segment instead
                            // of the faulty one would show. In the first and third cases segment 1
                            // also covers 0x4c000..0x4c008, yet the window fault is expected: it
                            // is reported ahead of the overlap.
                            segments[0].setAddress(0x4c000);
                            segments[0].setMemorySize(8);
                            segments[1].setAddress(c.address);
                            segments[1].setMemorySize(c.memory_size);
                            segments[1].initData(c.data_size);
                          })));
    const auto text = run_zebpkg({"validate", path});
    // An accepted package has no error object, so the checks after this would have nothing to
    // read.
    if (c.message.empty()) {
      EXPECT_EQ(text.out, path + ": ok\n");
      continue;
    }
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, path + ": " + c.message + "\n  " + c.detail + "\n");
    const json error = json::parse(run_zebpkg({"validate", "--json", path}).out)["results"][0]["error"];
    EXPECT_EQ(error["message"], c.message);
    EXPECT_EQ(error["detail"], c.detail);
    EXPECT_EQ(error["segment"]["index"], 1);
    EXPECT_EQ(error["segment"]["address"], c.address);
    // Widened before adding: in 32 bits 0xfffffff0 + 0x20 would wrap to 0x10, where the report
    // must give 0x100000010.
    EXPECT_EQ(error["segment"]["range"]["high"], std::uint64_t{c.address} + c.memory_size);
    // The window in decimal, since JSON has no hexadecimal numbers: 311296 is 0x4c000 and 950272
    // is 0xe8000.
    EXPECT_EQ(error["segment"]["window"], json::parse(R"({"low": 311296, "high": 950272})"));
    EXPECT_EQ(error["segment"]["fault"], c.fault);
  }

  // Spelt in JSON, the first case says the same.
  const auto converted = run_zebpkg({"convert", write_package(dir, "sample.zpkg", zp::sample()), "-o", "-"});
  json document = json::parse(converted.out);
  document["application"]["tiles"][0]["physical_tile"] = 7;
  // 311280 is 0x4bff0 and 32 is 0x20, the first case's numbers. The sample's tile already has one
  // segment, so the appended one gets index 1 and the expected detail can be reused unchanged.
  document["application"]["tiles"][0]["segments"].push_back(
      json::parse(R"({"address": 311280, "memory_size": 32, "data": "", "flags": 0})"));
  zeb::test::write_text(dir.path("below.json"), document.dump());
  EXPECT_EQ(run_zebpkg({"validate", dir.path("below.json")}).out,
            dir.path("below.json") + ": " + cases[0].message + "\n  " + cases[0].detail + "\n");
  // Another rule's message has no line beneath, nor a segment in JSON.
  zeb::test::write_text(dir.path("overlap.zpkg"), as_text(zeb::test::raw_package([](zp::wire::Application::Builder r) {
                          for (auto s : r.getTiles()[0].initSegments(2)) {
                            s.setAddress(0x4c000);
                            s.setMemorySize(8);
                          }
                        })));
  EXPECT_EQ(run_zebpkg({"validate", dir.path("overlap.zpkg")}).out,
            dir.path("overlap.zpkg") + ": overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c000..0x4c008\n");
  EXPECT_FALSE(
      json::parse(run_zebpkg({"validate", "--json", dir.path("overlap.zpkg")}).out)["results"][0]["error"].contains(
          "segment"));
}

// Every command that meets the refusal says which segment on the line
// beneath its error, for a package and for one spelt in JSON, and writes
// nothing.
TEST(Zebpkg, EveryCommandNamesTheRefusedSegment) {
  ScratchDir dir;
  const std::string package = dir.path("below.zpkg");
  zeb::test::write_text(package, as_text(zeb::test::raw_package([](zp::wire::Application::Builder r) {
                          auto tile = r.getTiles()[0];
                          tile.setPhysicalTile(7);
                          auto segment = tile.initSegments(1)[0];
                          segment.setAddress(0x4bff0);
                          segment.setMemorySize(0x20);
                        })));
  // Here the sample's own segment is moved instead of a second being added, so both spellings have
  // the fault at segment 0 and can share one expected text.
  json document = json::parse(run_zebpkg({"convert", write_package(dir, "sample.zpkg", zp::sample()), "-o", "-"}).out);
  document["application"]["tiles"][0]["physical_tile"] = 7;
  document["application"]["tiles"][0]["segments"][0]["address"] = 0x4bff0;
  document["application"]["tiles"][0]["segments"][0]["memory_size"] = 0x20;
  const std::string spelt = dir.path("below.json");
  zeb::test::write_text(spelt, document.dump());
  // Nothing creates this path, so its mere existence after a command means output was begun before
  // the input was accepted. The path is shared, so a command that leaves something there makes the
  // later ones fail too.
  const std::string out = dir.path("out");
  for (const std::string& path : {package, spelt}) {
    const std::string said = "zebpkg: error: " + path +
                             ": invalid segment on tile 7\n  tile 7, segment 0 at 0x4bff0: 0x4bff0..0x4c010 starts "
                             "below the tile memory window 0x4c000..0xe8000\n";
    // The two comparing commands, sizes --diff and diff, exit 2 on refused input where the others
    // exit 1. They are given the same bad path twice, yet the error must appear once: the first
    // refusal ends the command.
    const std::vector<std::pair<std::vector<std::string>, int>> commands = {
        {{"info", path}, 1},
        {{"info", "--sizes", "--json", path}, 1},
        {{"sizes", path}, 1},
        {{"sizes", "--diff", path, path}, 2},
        {{"image", path, "--tile", "7", "-o", out}, 1},
        {{"report", path, "-o", out}, 1},
        {{"diff", path, path}, 2},
        {{"convert", path, "-o", out}, 1},
    };
    for (const auto& [args, status] : commands) {
      SCOPED_TRACE(::testing::PrintToString(args));
      const auto run = run_zebpkg(args);
      EXPECT_EQ(run.status, status);
      EXPECT_EQ(run.err, said);
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

// Compares bytes, not fields: whatever the JSON spelling dropped, or the second writing laid out
// differently, would show in the package that comes back.
TEST(Zebpkg, ConvertRoundTripsToIdenticalBytes) {
  ScratchDir dir;
  const auto apps = {zp::sample(), zeb::test::full_application(), zeb::test::round_trip_application()};
  for (const zp::Application& app : apps) {
    // The same two file names serve all three applications, so each turn overwrites the last one's
    // files before reading them.
    const std::string package = write_package(dir, "app.zpkg", app);
    const auto to_json = run_zebpkg({"convert", package, "-o", dir.path("app.json")});
    // ASSERT rather than EXPECT, because after a failed conversion the file read next would be
    // missing or left from the previous application.
    ASSERT_EQ(to_json.status, 0) << to_json.err;
    const json document = json::parse(zeb::test::read_text(dir.path("app.json")));
    EXPECT_EQ(document["format"], "zebpkg.package");
    EXPECT_EQ(document["version"], 1);
    const auto back = run_zebpkg({"convert", dir.path("app.json"), "-o", "-"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, zeb::test::read_text(package));
  }
  // Standard streams both ways, and --to forcing the kind.
  const auto sample = run_zebpkg({"sample", "-o", "-"});
  ASSERT_EQ(sample.status, 0);
  // With "-" at both ends there is no file name to tell the kinds apart.
  const auto piped = run_zebpkg({"convert", "-", "-o", "-", "--to", "json"}, sample.out);
  ASSERT_EQ(piped.status, 0) << piped.err;
  const auto repacked = run_zebpkg({"convert", "-", "-o", "-", "--to", "package"}, piped.out);
  ASSERT_EQ(repacked.status, 0) << repacked.err;
  EXPECT_EQ(repacked.out, sample.out);
}

// Each case spoils one place in a document known to be good, so the path in the message can lead
// to that place alone. Paths start at the document's root and count array elements from 0.
TEST(Zebpkg, BadJsonIsRefusedWithItsPath) {
  ScratchDir dir;
  const auto sample = run_zebpkg({"sample", "-o", "-"});
  const json good = json::parse(run_zebpkg({"convert", "-", "-o", "-"}, sample.out).out);
  struct Case {
    const char* name;
    // Changes the copy it is given in place; the message beneath is what should follow the input's
    // file name in the error.
    std::function<void(json&)> edit;
    std::string message;
  };
  // 4294967296 is 2 to the 32nd, one more than the largest value the field can hold. The last case
  // is well formed as JSON but breaks a rule about the application as a whole, so its message
  // carries no path.
  const std::vector<Case> cases = {
      {"wrong type", [](json& d) { d["application"]["tiles"][0]["segments"][0]["address"] = "0x4c000"; },
       "application.tiles[0].segments[0].address: expected an unsigned 32-bit integer, got string"},
      {"negative", [](json& d) { d["application"]["tiles"][0]["physical_tile"] = -1; },
       "application.tiles[0].physical_tile: expected an unsigned 32-bit integer, got -1"},
      {"out of range", [](json& d) { d["application"]["tiles"][0]["segments"][0]["flags"] = 4294967296; },
       "application.tiles[0].segments[0].flags: expected an unsigned 32-bit integer, got 4294967296"},
      {"unknown field", [](json& d) { d["application"]["host_exchange"]["colour"] = 1; },
       "application.host_exchange.colour: unknown field"},
      {"bad base64", [](json& d) { d["application"]["tiles"][0]["segments"][0]["data"] = "!!"; },
       "application.tiles[0].segments[0].data: not valid base64"},
      {"bad kind",
       [](json& d) {
         // Replaces the whole list with one tile holding one step, so the path's indexes are both
         // 0 whatever the sample contains.
         d["application"]["profile_tiles"] = json::parse(R"([{"physical_tile":0,"steps":[{"kind":"Nap"}]}])");
       },
       "application.profile_tiles[0].steps[0].kind: unknown step kind \"Nap\" (expected Exchange, Compute, "
       "Synchronization or Idle)"},
      {"not an array", [](json& d) { d["application"]["inputs"] = json::object(); },
       "application.inputs: expected an array"},
      {"wrong format", [](json& d) { d["format"] = "zebpkg.profile"; },
       "format: expected \"zebpkg.package\", got \"zebpkg.profile\""},
      {"invalid application", [](json& d) { d["application"]["tiles"] = json::array(); }, "application has no tiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case; editing the good document itself would let one case's damage
    // hide the next one's.
    json document = good;
    c.edit(document);
    zeb::test::write_text(dir.path("in.json"), document.dump());
    const auto run = run_zebpkg({"convert", dir.path("in.json"), "-o", dir.path("out.zpkg")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zebpkg: error: " + dir.path("in.json") + ": " + c.message + "\n");
  }
  const auto malformed = run_zebpkg({"convert", "-", "-o", "-"}, "{\"format\": ");
  EXPECT_EQ(malformed.status, 1);
  // rfind with position 0 can match only at the start, so this tests a prefix. The column and what
  // follows it are left open.
  EXPECT_EQ(malformed.err.rfind("zebpkg: error: <stdin>: malformed JSON at line 1, column", 0), 0u) << malformed.err;
}

// The library's tile_image is the reference: the command must deliver those bytes unchanged, to
// standard output or to a file.
TEST(Zebpkg, ImagesMatchTheLibrary) {
  ScratchDir dir;
  zp::Application app = zeb::test::full_application();
  const std::string package = write_package(dir, "app.zpkg", app);
  const auto one = run_zebpkg({"image", package, "--tile", "7", "-o", "-"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, as_text(*app.tile_image(7)));
  // The note goes to standard error because standard output carries the image. The image spans the
  // tile's whole range, gaps between segments included: 0xe8000 - 0x4c000 = 638976 bytes.
  EXPECT_EQ(one.err, "tile 7: load base 0x4c000, 638976 bytes -> <stdout>\n");

  // With --all the output is a directory, which leaves standard output free for the JSON
  // description. Each file name carries the tile and its load base.
  const auto all = run_zebpkg({"image", package, "--all", "-o", dir.path("images"), "--json"});
  ASSERT_EQ(all.status, 0) << all.err;
  const json described = json::parse(all.out);
  ASSERT_EQ(described["images"].size(), 1u) << "the tile without segments has no image";
  EXPECT_EQ(described["images"][0]["load_base"], 0x4c000);
  EXPECT_EQ(zeb::test::read_text(dir.path("images/tile-7-0x4c000.bin")), as_text(*app.tile_image(7)));

  const auto unknown = run_zebpkg({"image", package, "--tile", "8", "-o", dir.path("x")});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "zebpkg: error: " + package + ": unknown tile 8\n");
}

TEST(Zebpkg, InfoSummarises) {
  ScratchDir dir;
  const std::string package = write_package(dir, "app.zpkg", zeb::test::full_application());
  const auto run = run_zebpkg({"info", "--json", package});
  ASSERT_EQ(run.status, 0) << run.err;
  const json info = json::parse(run.out);
  EXPECT_EQ(info["format"], "zebpkg.info");
  // The tile without segments is counted here, although it has no image. Loaded bytes come from
  // the segments' data and zero-filled bytes are the rest of their memory, 19 + 29 = 48 in total.
  EXPECT_EQ(info["tiles"]["count"], 2);
  EXPECT_EQ(info["tiles"]["segments"], 3);
  EXPECT_EQ(info["tiles"]["loaded_bytes"], 19);
  EXPECT_EQ(info["tiles"]["zero_filled_bytes"], 29);
  EXPECT_EQ(info["tiles"]["per_tile"][0]["address_range"]["high"], 0xe8000);
  EXPECT_EQ(info["bindings"].size(), 3u);
  EXPECT_EQ(info["host_exchange"]["calls"][1]["output_batches"], 2);
  EXPECT_EQ(info["profiling_plan"]["steps_by_kind"]["Idle"], 1);

  const auto text = run_zebpkg({"info", package});
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("tiles: 2 (3 segments, 19 bytes loaded, 29 bytes zero-filled)"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  tile 7: 0x4c000..0xe8000, 3 segments"), std::string::npos) << text.out;

  // Many alike tiles print as one line.
  zp::Application many = zp::sample();
  // Numbers run from 1 to 1499 after the sample's own tile 0, making 1500 consecutive tiles with
  // the same range and segment count, which is what lets one line stand for them.
  for (std::uint32_t t = 1; t < 1500; ++t) {
    // The argument refers into the vector being grown; push_back must cope with that even when it
    // reallocates.
    many.tiles.push_back(many.tiles[0]);
    many.tiles.back().physical_tile = t;
  }
  const auto compact = run_zebpkg({"info", write_package(dir, "many.zpkg", many)});
  EXPECT_NE(compact.out.find("  tiles 0..1499 (1500 tiles): 0x4c000..0x4c008, 1 segment each\n"), std::string::npos)
      << compact.out;
}

namespace {

// Two tiles; tile 3's counter wraps between its samples and inside one.
zp::ProfileReport timing_report(std::uint64_t clock_hz) {
  // Cycles are 32-bit and may wrap, so a duration is the end minus the start modulo 2 to the 32nd:
  // 0x10 - 0xfffffff0 gives 0x20, or 32. The metadata is the same for all samples.
  const auto sample = [](const char* op, zp::ProfileStepKind kind, const char* kernel, std::uint32_t start,
                         std::uint32_t end) {
    return zp::CycleSample{.step = {.operation = op, .kind = kind, .kernel = kernel, .metadata = {{"block", "8"}}},
                           .start_cycle = start,
                           .end_cycle = end};
  };
  return zp::ProfileReport{
      .clock_hz = clock_hz,
      .tiles = {{.physical_tile = 3,
                 .samples = {sample("load", zp::ProfileStepKind::Exchange, "copy", 0xfffffff0, 0x10),  // 32 cycles
                             sample("mm", zp::ProfileStepKind::Compute, "gemm", 0x20, 0x120)}},        // 256
                {.physical_tile = 9,
                 .samples = {sample("mm", zp::ProfileStepKind::Compute, "gemm", 0xffffff00, 0xffffff40)}}}};  // 64
}

}  // namespace

TEST(Zebpkg, ProfileSummary) {
  ScratchDir dir;
  const std::string report = dir.path("run.zprof");
  ASSERT_TRUE(timing_report(1'000'000'000).write_file(report).has_value());
  const auto run = run_zebpkg({"profile", "summary", report, "--by", "operation", "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json summary = json::parse(run.out);
  // 32 + 256 + 64 = 352. Without wrapping subtraction the first sample would come out negative or
  // enormous.
  EXPECT_EQ(summary["total_cycles"], 352);
  // The larger total comes first. "mm" joins one sample from each tile, 256 + 64 = 320, so the
  // mean is 160 and the share 320 / 352 = 90.909 percent. At 1 GHz a cycle is a nanosecond, making
  // 0.32 microseconds.
  const json& first = summary["rows"][0];
  EXPECT_EQ(first["key"], "mm");
  EXPECT_EQ(first["count"], 2);
  EXPECT_EQ(first["total_cycles"], 320);
  EXPECT_EQ(first["min_cycles"], 64);
  EXPECT_EQ(first["max_cycles"], 256);
  EXPECT_DOUBLE_EQ(first["mean_cycles"].get<double>(), 160.0);
  EXPECT_DOUBLE_EQ(first["total_us"].get<double>(), 0.32);
  EXPECT_NEAR(first["share_percent"].get<double>(), 90.909, 0.001);
  EXPECT_EQ(summary["rows"][1]["key"], "load");
  EXPECT_EQ(summary["rows"][1]["total_cycles"], 32);

  const auto csv = run_zebpkg({"profile", "summary", report, "--by", "tile", "--format", "csv"});
  ASSERT_EQ(csv.status, 0);
  EXPECT_EQ(
      csv.out.substr(0, csv.out.find('\n')),
      "tile,count,total_cycles,mean_cycles,min_cycles,max_cycles,p50_cycles,p95_cycles,p99_cycles,total_us,mean_us,min_"
      "us,max_us,share_percent");
  // Tile 3 has samples of 32 and 256: total 288, mean 144, share 288 / 352. The median is expected
  // as 32, a duration that occurred, not the midpoint 144. The leading newline ties the match to
  // the start of a row.
  EXPECT_NE(csv.out.find("\n3,2,288,144,32,256,32,256,256,0.288,0.144,0.032,0.256,81.81818181818181\n"),
            std::string::npos)
      << csv.out;

  // A clock rate of 0 means cycles cannot be turned into time, so the report is overwritten with
  // one and the microsecond columns must be gone, not filled with zeros or infinities.
  ASSERT_TRUE(timing_report(0).write_file(report).has_value());
  const auto cycles_only = run_zebpkg({"profile", "summary", report});
  ASSERT_EQ(cycles_only.status, 0);
  EXPECT_EQ(cycles_only.out.rfind("clock_hz is 0: durations in cycles only\n", 0), 0u);
  EXPECT_EQ(cycles_only.out.find("_us"), std::string::npos);
}

// At 2 GHz a cycle is half a nanosecond, and trace times are in microseconds, so cycles are
// divided by 2000. Time zero is the earliest start on any tile, which must be found although the
// counter wraps.
TEST(Zebpkg, ProfileTrace) {
  ScratchDir dir;
  const std::string report = dir.path("run.zprof");
  ASSERT_TRUE(timing_report(2'000'000'000).write_file(report).has_value());
  const auto run = run_zebpkg({"profile", "trace", report, "-o", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json trace = json::parse(run.out);
  std::vector<json> complete;
  std::set<std::uint64_t> named_tracks;
  for (const json& event : trace["traceEvents"]) {
    EXPECT_GT(event["pid"].get<std::int64_t>(), 0);
    // Phase "M" events are metadata, here the track names, and phase "X" events are complete
    // slices with a start and a duration. A set is enough for the names because the question is
    // which tracks have one.
    if (event["ph"] == "M" && event["name"] == "thread_name") named_tracks.insert(event["tid"].get<std::uint64_t>());
    if (event["ph"] == "X") complete.push_back(event);
  }
  EXPECT_EQ(named_tracks, (std::set<std::uint64_t>{3, 9}));
  // The checks below index the three slices, so a different count has to end the test here.
  ASSERT_EQ(complete.size(), 3u);
  // Tile 9 starts earliest, at 0xffffff00; tile 3 at 0xfffffff0 (0xf0
  // cycles later) and its second sample 0x30 cycles after that, across the wrap.
  EXPECT_EQ(complete[0]["name"], "load");
  EXPECT_EQ(complete[0]["cat"], "Exchange");
  // 0xf0 is 240 cycles, or 0.12 microseconds, and the 32-cycle duration is 0.016. The next slice
  // starts 0x30 = 48 cycles later, at 288 cycles or 0.144, and lasts 256 cycles or 0.128.
  EXPECT_DOUBLE_EQ(complete[0]["ts"].get<double>(), 0.12);
  EXPECT_DOUBLE_EQ(complete[0]["dur"].get<double>(), 0.016);
  EXPECT_DOUBLE_EQ(complete[1]["ts"].get<double>(), 0.144);
  EXPECT_DOUBLE_EQ(complete[1]["dur"].get<double>(), 0.128);
  EXPECT_EQ(complete[1]["args"]["kernel"], "gemm");
  EXPECT_EQ(complete[1]["args"]["metadata"][0]["value"], "8");
  // Slices come tile by tile, not by time: tile 9's is last in the list though it starts at 0.
  EXPECT_EQ(complete[2]["tid"], 9);
  EXPECT_DOUBLE_EQ(complete[2]["ts"].get<double>(), 0.0);
}

TEST(Zebpkg, ProfileConvertRoundTrips) {
  ScratchDir dir;
  const auto bytes = zeb::test::report_bytes(zeb::test::full_report());
  // Both directions run the same command line on standard input, with neither --to nor a file
  // name, so the kind of input has to be recognised from its content.
  const auto to_json = run_zebpkg({"profile", "convert", "-", "-o", "-"}, as_text(bytes));
  ASSERT_EQ(to_json.status, 0) << to_json.err;
  EXPECT_EQ(json::parse(to_json.out)["format"], "zebpkg.profile");
  const auto back = run_zebpkg({"profile", "convert", "-", "-o", "-"}, to_json.out);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, as_text(bytes));
}
