// Views against the readers: they open exactly when a read succeeds, with the
// same errors and the same records, over every kind of input we can make;
// they copy nothing and never run out of traversal allowance.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <ranges>
#include <thread>

#include <gtest/gtest.h>

#include <zeb/package.hpp>
#include <zeb/package/fields.hpp>
#include <zeb/package/raw.hpp>

#include "crafted.hpp"
#include "differential.hpp"
#include "mutator.hpp"
#include "support/builders.hpp"
#include "support/files.hpp"
#include "support/raw_message.hpp"

namespace zp = zeb::package;
using zeb::test::package_bytes;
using zeb::test::report_bytes;

namespace {

// Tells which pair of reader and view the bytes are meant for, as the bytes are passed on without
// a type.
enum class Kind { Package, Report };

// The helpers return a description of the first difference they meet, or an empty string when view
// and reader agree, so comparing with "" prints that description on failure. Input that both
// refuse also counts as agreement.
void expect_agreement(Kind kind, const std::vector<std::uint8_t>& bytes) {
  const std::string disagreement = kind == Kind::Package ? zeb::testing::application_view_disagreement(bytes)
                                                         : zeb::testing::report_view_disagreement(bytes);
  EXPECT_EQ(disagreement, "");
}

}  // namespace

TEST(Views, AgreeWithTheReadersOnEveryInput) {
  zp::Application big = zeb::test::full_application();
  // Fifty further tiles, numbered from 100 to stay clear of those already there, give the message
  // longer lists to cut.
  for (std::uint32_t tile = 0; tile < 50; ++tile) {
    big.tiles.push_back(
        {.physical_tile = 100 + tile, .segments = {{.address = 0x4c000, .memory_size = 64, .data = {1, 2}}}});
  }
  const std::vector<std::pair<Kind, std::vector<std::uint8_t>>> written = {
      {Kind::Package, package_bytes(zp::sample())},
      {Kind::Package, package_bytes(zeb::test::round_trip_application())},
      {Kind::Package, package_bytes(zeb::test::full_application())},
      {Kind::Package, package_bytes(big)},
      {Kind::Report, report_bytes(zeb::test::full_report())},
      {Kind::Report, report_bytes(zp::ProfileReport{})},
  };
  for (const auto& [kind, bytes] : written) {
    SCOPED_TRACE("written");
    expect_agreement(kind, bytes);
    // Cuts at each multiple of 8 bytes, the size of a message word, starting with empty input.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 8) {
      expect_agreement(kind, {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)});
    }
  }
  for (const auto& input : zeb::testing::crafted_inputs()) {
    SCOPED_TRACE(input.name);
    expect_agreement(input.is_report ? Kind::Report : Kind::Package, input.bytes);
  }
  // Every single-bit flip, and a share of the mutation campaign's inputs.
  for (const auto& [kind, original] : {written[2], written[4]}) {
    for (std::size_t bit = 0; bit < original.size() * 8; ++bit) {
      // A new copy for each flip, so an input differs from the original in exactly one bit.
      auto bytes = original;
      // Bit 13, for example, is in byte 1 with mask 0x20.
      bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      SCOPED_TRACE(bit);
      expect_agreement(kind, bytes);
    }
    // The fixed seed makes the rounds repeatable, and each of the two originals starts from it
    // anew. A round depends on those before it, so to repeat a failing one, run from the first.
    zeb::fuzz::Mutator mutator(20261216);
    for (int round = 0; round < 3000; ++round) {
      auto bytes = original;
      mutator.mutate(bytes, original);
      SCOPED_TRACE(round);
      expect_agreement(kind, bytes);
      // HasFailure() covers the whole test so far. Stopping here keeps one fault from being
      // reported thousands of times.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A report of more than 8 MiB is checked on the machine's cores at opening
// (or as many threads as the caller allows); it still opens exactly when a
// read succeeds and fails with the error of the first fault in order,
// wherever its faults lie and however many threads check it.
TEST(Views, LargeReportsAgreeWithTheReaders) {
  // 64 tiles of 2000 samples make 128,000 samples, enough to pass the size from which opening
  // checks on several threads.
  zp::ProfileReport report{.clock_hz = 1'000'000, .tiles = {}};
  for (std::uint32_t t = 0; t < 64; ++t) {
    zp::TileProfile tile{.physical_tile = t, .samples = {}};
    for (std::uint32_t s = 0; s < 2000; ++s) {
      tile.samples.push_back({.step = {.local_index = s,
                                       .operation = "matmul",
                                       .kind = zp::ProfileStepKind::Compute,
                                       .kernel = "gemm",
                                       .metadata = {{"block", "64"}}},
                              .start_cycle = s * 10,
                              .end_cycle = s * 10 + 5});
    }
    report.tiles.push_back(std::move(tile));
  }
  // Returns the report's bytes with a text fault in sample 5 of each listed tile. The writer
  // refuses text that is not UTF-8, so it first writes an ASCII mark, which is then broken in the
  // bytes.
  const auto faulty = [&](std::vector<std::uint32_t> tiles) {
    zp::ProfileReport copy = report;
    for (std::size_t i = 0; i < tiles.size(); ++i)
      copy.tiles[tiles[i]].samples[5].step.kernel = fmt::format("MARK{}#", i);
    auto bytes = report_bytes(copy);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      // "#" gives way to F8, a byte that UTF-8 does not use. The length is unchanged, so nothing
      // else in the message moves. The number in the mark keeps the faults of several tiles apart.
      zeb::test::patch_bytes(bytes, fmt::format("MARK{}#", i), fmt::format("MARK{}\xf8", i));
    }
    return bytes;
  };
  const auto whole = report_bytes(report);
  // Without this a smaller encoding could slip under the threshold, and the test would pass
  // without reaching the threaded check.
  ASSERT_GT(whole.size(), std::size_t{8} << 20);
  auto newer = whole;
  // The root struct follows the root pointer; its first field is the version.
  const std::size_t table_words = (std::size_t{newer[0]} + 1 + 2) / 2;
  // Skips the table and the 8 bytes of the root pointer. With one segment this is byte 16.
  newer[table_words * 8 + 8] = 99;
  // Makes sure the byte changed really is one the reader refuses, so the case below tests an
  // error.
  ASSERT_FALSE(zp::ProfileReport::read(newer).has_value());
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"whole", whole},
      {"the first tile faulty", faulty({0})},
      {"the last tile faulty", faulty({63})},
      {"two tiles faulty", faulty({40, 7})},
      {"a newer version", newer},
      {"cut short", {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    expect_agreement(Kind::Report, bytes);
    const auto read = zp::ProfileReport::read(bytes);
    // The outcome must not depend on how the work is split: one thread alone, two, and eight.
    for (const unsigned threads : {1U, 2U, 8U}) {
      SCOPED_TRACE(threads);
      const auto opened = zp::ProfileReportView::open(bytes, {.check_threads = threads});
      ASSERT_EQ(opened.has_value(), read.has_value());
      if (!read) {
        EXPECT_EQ(opened.error().message(), read.error().message());
      }
    }
  }
  // Tile 40 is listed first, but tile 7 comes first in the report, so its fault must be the one
  // named even if another thread finds tile 40's sooner. The buffer is a temporary that ends with
  // this statement; what follows uses the error.
  const auto two_faults = zp::ProfileReportView::open(faulty({40, 7}));
  ASSERT_FALSE(two_faults.has_value());
  EXPECT_EQ(std::get<zp::PackageError::Utf8>(two_faults.error().value).field, "tiles[7].samples[5].step.kernel");
}

// Each pass reads 200 * 4000 = 800,000 data bytes through the view and then copies them out again
// as records. Reading through the message layer is counted against an allowance, and repeated
// passes must not use it up.
TEST(Views, CopyNothingAndReadAsOftenAsNeeded) {
  zp::Application app = zp::sample();
  app.tiles.clear();
  for (std::uint32_t tile = 0; tile < 200; ++tile) {
    app.tiles.push_back(
        {.physical_tile = tile,
         .segments = {{.address = 0x4c000, .memory_size = 4096, .data = std::vector<std::uint8_t>(4000, 7)}}});
  }
  const auto bytes = package_bytes(app);
  auto view = zp::ApplicationView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  // Far more reading than one read's traversal allowance covers.
  for (int pass = 0; pass < 5; ++pass) {
    std::size_t seen = 0;
    for (const auto& tile : view->tiles()) {
      for (const auto& segment : tile.segments) {
        // Both ends of the data lie within the caller's buffer, which shows that the view points
        // into it. That buffer must therefore outlive the view.
        EXPECT_GE(segment.data.data(), bytes.data());
        EXPECT_LE(segment.data.data() + segment.data.size(), bytes.data() + bytes.size());
        seen += segment.data.size();
      }
    }
    EXPECT_EQ(seen, 200u * 4000u);
    ASSERT_TRUE(view->to_records().has_value());
  }
  const auto image = view->tile_image(199);
  ASSERT_TRUE(image.has_value());
  // The image built from the view must equal the one built from the records, here for the last
  // tile.
  EXPECT_EQ(*image, *app.tile_image(199));
  EXPECT_EQ(*view->tile_load_base(199), 0x4c000u);
}

namespace {

// This process's resident pages of mapped files, in bytes.
std::uint64_t resident_file_bytes() {
  // The kernel gives this figure in kB after the 8 characters of "RssFile:". stoull skips the
  // blanks before the number and stops at the unit.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssFile:")) return std::stoull(line.substr(8)) * 1024;
  }
  // Without such a line the readings are all 0, and the comparisons that expect a drop then fail
  // instead of passing unnoticed.
  return 0;
}

}  // namespace

// The opening check touches every page of a mapped report; a walk can let
// them go behind it, or all at once, and read the same bytes again after.
TEST(Views, ReleaseTheMappedPagesOfAFile) {
  // Each tile holds 12,000 kernel names of 1000 bytes, about 12 MB, so its pages stand out clearly
  // from the process's other mapped files. The letters differ by tile, "a" for the first and "b"
  // for the second.
  zp::ProfileReport report{.clock_hz = 1'000'000, .tiles = {}};
  for (std::uint32_t t = 0; t < 2; ++t) {
    zp::TileProfile tile{.physical_tile = t, .samples = {}};
    for (std::uint32_t s = 0; s < 12'000; ++s) {
      tile.samples.push_back({.step = {.kernel = std::string(1000, static_cast<char>('a' + t))},
                              .start_cycle = s * 10,
                              .end_cycle = s * 10 + 5});
    }
    report.tiles.push_back(std::move(tile));
  }
  zeb::test::ScratchDir dir;
  ASSERT_TRUE(report.write_file(dir.path("run.zprof")).has_value());
  const auto view = zp::ProfileReportView::open_file(dir.path("run.zprof"));
  ASSERT_TRUE(view.has_value()) << view.error();
  constexpr std::uint64_t tile_bytes = 12'000 * 1000;
  // Measured right after opening, while the pages the check has touched are still resident.
  const std::uint64_t opened = resident_file_bytes();
  // The first kernel name of tile 1 marks the boundary: tile 0's text lies before it in the file
  // and can go, while tile 1's stays.
  view->release_pages_before(view->tiles()[1].samples[0].step.kernel.data());
  const std::uint64_t after_first_tile = resident_file_bytes();
  // Nine tenths of 12 MB, 10.8 MB, leaves room for pages that straddle the boundary and for other
  // changes in the process.
  EXPECT_GT(opened - after_first_tile, tile_bytes * 9 / 10);
  view->release_pages();
  EXPECT_GT(after_first_tile - resident_file_bytes(), tile_bytes * 9 / 10);
  // Reading released pages brings them back from the file, so the records must still be equal to
  // what was written.
  const auto again = view->to_records();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, report);
  EXPECT_TRUE(view->intact().has_value());
  // Outside the mapping, or a view over bytes in memory: nothing happens.
  view->release_pages_before(&opened);
  const auto bytes = report_bytes(report);
  const auto in_memory = zp::ProfileReportView::open(bytes);
  in_memory->release_pages();
  EXPECT_EQ(in_memory->tiles()[0].samples[5].step.kernel, std::string(1000, 'a'));
}

TEST(Views, OpenFilesPipesAndTrailingBytes) {
  zeb::test::ScratchDir dir;
  const auto bytes = package_bytes(zeb::test::full_application());
  // Four bytes follow the message. The view must open regardless and report the length of the
  // message without them.
  zeb::test::write_text(dir.path("app.zpkg"), std::string(bytes.begin(), bytes.end()) + "tail");
  const auto view = zp::ApplicationView::open_file(dir.path("app.zpkg"));
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->message_bytes(), bytes.size());
  EXPECT_EQ(*view->to_records(), zeb::test::full_application());

  // The error joins the path with the system's text for the failure.
  const auto missing = zp::ProfileReportView::open_file(dir.path("missing.zprof"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), dir.path("missing.zprof") + ": No such file or directory");

  const std::string fifo = dir.path("pipe");
  // A pipe can't be mapped or measured in advance, so its bytes have to be read in as they come.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto report = report_bytes(zeb::test::full_report());
  bool delivered = false;
  // Opening a FIFO to read waits until something opens it to write, so the writer needs a thread
  // of its own.
  std::thread writer = zeb::test::feed_fifo(fifo, report, delivered);
  const auto from_pipe = zp::ProfileReportView::open_file(fifo);
  // Joined before the assertions: one that failed would return from the test and destroy a running
  // thread, which ends the process. It also makes the flag ready to be read here.
  writer.join();
  EXPECT_TRUE(delivered);
  ASSERT_TRUE(from_pipe.has_value()) << from_pipe.error();
  EXPECT_EQ(*from_pipe->to_records(), zeb::test::full_report());
}

// Bytes that change under an open view: accessors never throw or crash, the
// view says what happened, and whole answers (records, images) are refused.
TEST(Views, SayWhenTheirBytesChangeUnderThem) {
  // 600 tiles of 4096 bytes are more than 2 MB, so cutting the file in half takes away many whole
  // pages.
  zp::Application big = zeb::test::full_application();
  for (std::uint32_t tile = 0; tile < 600; ++tile) {
    big.tiles.push_back(
        {.physical_tile = 100 + tile,
         .segments = {{.address = 0x4c000, .memory_size = 4096, .data = std::vector<std::uint8_t>(4096, 7)}}});
  }
  const auto bytes = package_bytes(big);
  const zeb::test::ScratchDir dir;
  const std::string path = dir.path("app.zpkg");
  // Goes through lists, names and numbers, which makes the view follow pointers across the
  // message. The sum gives the reads a use; its value is not checked.
  const auto walk = [](const zp::ApplicationView& view) {
    std::size_t sum = 0;
    for (const zp::TileRef& tile : view.tiles())
      for (const zp::SegmentRef& segment : tile.segments) sum += segment.data.size() + segment.address;
    for (const zp::BindingRef& binding : view.weights()) sum += binding.name.size() + binding.slices.size();
    return sum + view.compiler_version().size() + view.host_exchange().calls.size();
  };

  // Once nothing of the file is left, once the first half, where the start of the message can
  // still be read.
  for (const off_t kept : {off_t{0}, static_cast<off_t>(bytes.size() / 2)}) {
    SCOPED_TRACE(kept);
    zeb::test::write_text(path, std::string(bytes.begin(), bytes.end()));
    auto view = zp::ApplicationView::open_file(path);
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(view->intact().has_value());
    // The mapping keeps its length but the pages past the new end have no file behind them. On
    // Linux, touching one raises SIGBUS, which must not reach the caller.
    ASSERT_EQ(::truncate(path.c_str(), kept), 0);
    (void)walk(*view);
    // The list may come back shorter once its bytes are gone, so the size is checked before
    // element 500 is used.
    if (const auto tiles = view->tiles(); tiles.size() > 500) (void)tiles[500].segments.size();
    // Expects a file error with the path and the "changed while being read" condition. A failed
    // ASSERT in here leaves just the lambda, and the checks after it still run.
    const auto changed = [&](const auto& result) {
      ASSERT_FALSE(result.has_value());
      const auto* io = std::get_if<zp::PackageError::Io>(&result.error().value);
      ASSERT_NE(io, nullptr) << result.error();
      EXPECT_EQ(io->code, zp::make_error_code(zp::FileCondition::changed_while_read));
      EXPECT_EQ(result.error().message(), path + ": changed while being read");
    };
    changed(view->intact());
    changed(view->to_records());
    // Tile 650 is one of those added above, 100 + 550, so the refusal is due to the changed file
    // and not to an unknown tile.
    changed(view->tile_image(650));
  }

  // A borrowed buffer overwritten: the message layer's complaints are
  // recorded, never thrown.
  std::vector<std::uint8_t> buffer = bytes;
  auto view = zp::ApplicationView::open(buffer);
  ASSERT_TRUE(view.has_value());
  // The first 8 bytes stay, with the segment count in them. The root pointer and what follows
  // become FF and no longer make sense as a message.
  std::fill(buffer.begin() + 8, buffer.end(), std::uint8_t{0xff});
  EXPECT_NO_THROW((void)walk(*view));
  ASSERT_FALSE(view->intact().has_value());
  // No file is involved, so the fault is one of the message layer and not the file error expected
  // above.
  EXPECT_TRUE(std::holds_alternative<zp::PackageError::Capnp>(view->intact().error().value)) << view->intact().error();
  EXPECT_FALSE(view->to_records().has_value());
}

// Lists of a view are random-access ranges: standard algorithms and range
// adaptors take them, and at() checks its index.
TEST(Views, ListsAreRandomAccessRanges) {
  const auto bytes = package_bytes(zeb::test::full_application());
  const auto view = zp::ApplicationView::open(bytes);
  ASSERT_TRUE(view.has_value());
  // The application has two tiles, 7 and then 0xffffffff, which the checks below count on.
  const auto tiles = view->tiles();
  static_assert(std::ranges::random_access_range<decltype(tiles)>);
  static_assert(std::ranges::sized_range<decltype(tiles)>);
  std::vector<std::uint32_t> reversed;
  for (const zp::TileRef& tile : tiles | std::views::reverse) reversed.push_back(tile.physical_tile);
  EXPECT_EQ(reversed, (std::vector<std::uint32_t>{0xffffffff, 7}));
  const auto found = std::ranges::find_if(tiles, [](const zp::TileRef& t) { return t.physical_tile == 0xffffffff; });
  ASSERT_NE(found, tiles.end());
  // Iterators can be subtracted, indexed and moved by more than one step: the match is at distance
  // 1, and end() - 2 is the first of the two tiles.
  EXPECT_EQ(found - tiles.begin(), 1);
  EXPECT_EQ(tiles.begin()[1].physical_tile, 0xffffffffu);
  EXPECT_EQ((*(tiles.end() - 2)).physical_tile, 7u);
  // The adaptor takes the sizes as accumulate asks for them: 3, 0 and 16 bytes. The empty segment
  // must not end the walk.
  const auto sizes = tiles[0].segments | std::views::transform([](zp::SegmentRef s) { return s.data.size(); });
  EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}), 3u + 0u + 16u);

  ASSERT_TRUE(tiles.at(1).has_value());
  EXPECT_EQ(tiles.at(1)->physical_tile, 0xffffffffu);
  // An index out of range comes back as an error holding the index and the list's length, not as
  // an exception.
  const auto beyond = tiles.at(1000000);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message(), "list index 1000000 is out of range for 2 elements");
}

TEST(Views, GiveTheMessageLayersReadersOfTheSameMessage) {
  const auto package = package_bytes(zp::sample());
  const auto view = zp::ApplicationView::open(package);
  ASSERT_TRUE(view.has_value()) << view.error();
  // The raw root reads the message that the view holds open, so the view and its bytes must stay
  // alive while it is used.
  const zp::wire::Application::Reader root = zp::raw_root(*view);
  EXPECT_EQ(std::string_view(root.getCompilerVersion().cStr()), view->compiler_version());
  ASSERT_EQ(root.getTiles().size(), view->tiles().size());
  const auto segment = root.getTiles()[0].getSegments()[0];
  EXPECT_EQ(segment.getAddress(), view->tiles()[0].segments[0].address);
  EXPECT_EQ(segment.getData().begin(), view->tiles()[0].segments[0].data.data());  // the same bytes, not a copy

  const auto report = report_bytes(zp::sample_report());
  const auto report_view = zp::ProfileReportView::open(report);
  ASSERT_TRUE(report_view.has_value()) << report_view.error();
  EXPECT_EQ(zp::raw_root(*report_view).getClockHz(), report_view->clock_hz());
  EXPECT_EQ(zp::raw_root(*report_view).getTiles().size(), report_view->tiles().size());

  // A reader of one's own over the view's message, as for another thread.
  const kj::ArrayPtr<const capnp::word> words = zp::raw_message(*report_view);
  EXPECT_EQ(words.size() * sizeof(capnp::word), report_view->message_bytes());
  // This reader keeps its own count of what it has read but copies no words, so the report's bytes
  // must outlive it too.
  capnp::FlatArrayMessageReader own(words);
  EXPECT_EQ(own.getRoot<zp::wire::Profile>().getTiles()[0].getSamples().size(), report_view->tiles()[0].samples.size());
  // An aligned buffer is read in place: the words are the caller's bytes.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(zp::raw_message(*view).begin()), package.data());
  // The buffer holds one message and nothing after it, so the words cover it completely.
  EXPECT_EQ(zp::raw_message(*view).size() * sizeof(capnp::word), package.size());
}

TEST(Views, ElementsGiveTheirRecords) {
  zp::Application app = zp::sample();
  // The entry point, the flags and data shorter than the memory size are all set, so a conversion
  // that dropped one of them would show in the comparison.
  app.tiles.push_back({.physical_tile = 9,
                       .entry_point = 0x4c010,
                       .segments = {{.address = 0x4c000, .memory_size = 32, .data = {1, 2, 3}, .flags = 7}}});
  const auto bytes = package_bytes(app);
  const auto view = zp::ApplicationView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  // The same function takes a single element, a list, a group or a text and gives the matching
  // record type, so part of a message can be copied out without converting the whole.
  EXPECT_EQ(zp::fields::to_record(view->tiles()[1]), app.tiles[1]);
  EXPECT_EQ(zp::fields::to_record(view->tiles()), app.tiles);
  EXPECT_EQ(zp::fields::to_record(view->host_exchange()), app.host_exchange);
  EXPECT_EQ(zp::fields::to_record(view->compiler_version()), app.compiler_version);
}
