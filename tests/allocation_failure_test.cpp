// No exception crosses the API when memory runs out: each public function
// that returns a Result is run with memory running out after each of its
// allocations in turn, and must answer as with memory enough or fail with
// the library's error for it (Io, ENOMEM), never throw.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <zeb/package.hpp>

#include "support/builders.hpp"
#include "support/failing_allocation.hpp"
#include "support/files.hpp"

namespace zp = zeb::package;
namespace zt = zeb::test;

namespace {

struct Outcome {
  bool escaped = false;  // an exception left the call
  bool refused = false;  // an allocation was refused
  std::optional<zp::PackageError> error = std::nullopt;
};

// `call` with `successes` allocations allowed.
template <class Call>
Outcome with_allocations(std::size_t successes, Call&& call) {
  Outcome outcome;
  try {
    const zt::FailingAllocation failing(successes);
    auto result = call();
    outcome.refused = failing.refused();
    if (!result) outcome.error.emplace(std::move(result.error()));
  } catch (...) {
    outcome.escaped = true;
  }
  return outcome;
}

bool out_of_memory(const zp::PackageError& error) {
  const auto* io = std::get_if<zp::PackageError::Io>(&error.value);
  return io != nullptr && io->code == std::errc::not_enough_memory && io->path.empty();
}

std::string shown(const Outcome& outcome) { return outcome.error ? outcome.error->message() : "success"; }

struct Case {
  const char* name;
  std::function<Outcome(std::size_t successes)> run;
};

}  // namespace

TEST(AllocationFailure, NoExceptionCrossesTheApi) {
  const zt::ScratchDir dir;
  // Paths made here: the conversion from text allocates too.
  const std::filesystem::path package_path = dir.path("app.zpkg"), missing_path = dir.path("missing"),
                              output_path = dir.path("out.bin");
  const zp::Application app = zp::sample();
  ASSERT_TRUE(app.write_file(package_path).has_value());
  const std::vector<std::uint8_t> bytes = zt::package_bytes(app);
  const auto view = zp::ApplicationView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  // A report with an overlapping sample, so that there is a note to make.
  zp::ProfileReport overlapping{.clock_hz = 1000, .tiles = {{.physical_tile = 0, .samples = {}}}};
  overlapping.tiles[0].samples = {{.step = {}, .start_cycle = 10, .end_cycle = 20},
                                  {.step = {}, .start_cycle = 15, .end_cycle = 30}};
  const std::vector<std::uint8_t> report_bytes = zt::report_bytes(overlapping);
  const auto report = zp::ProfileReportView::open(report_bytes);
  ASSERT_TRUE(report.has_value()) << report.error();

  // A view of a file that shrank under it: intact() copies the error, path and all.
  const std::filesystem::path shrunk_path = dir.path("shrunk-under-its-view.zpkg");
  ASSERT_TRUE(app.write_file(shrunk_path).has_value());
  const auto shrunk = zp::ApplicationView::open_file(shrunk_path);
  ASSERT_TRUE(shrunk.has_value()) << shrunk.error();
  std::filesystem::resize_file(shrunk_path, 0);
  (void)shrunk->tiles().size();  // touches the page that is gone
  ASSERT_FALSE(shrunk->intact().has_value());

  // A file written to since it was opened: unchanged() copies the error, path and all.
  const std::filesystem::path rewritten_path = dir.path("written-to-since-it-was-opened.zpkg");
  ASSERT_TRUE(app.write_file(rewritten_path).has_value());
  const auto rewritten = zp::InputFile::open(rewritten_path);
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
  std::filesystem::resize_file(rewritten_path, std::filesystem::file_size(rewritten_path) + 8);
  ASSERT_FALSE(rewritten->unchanged().has_value());

  zp::Application duplicate_tiles = app;
  duplicate_tiles.tiles.push_back(app.tiles.front());
  const zp::HostCall call{.name = "call"};
  const std::uint32_t unknown_tile = 4000000000;  // a message too long to be kept in place
  const std::vector<std::uint32_t> ends = {2, 1};
  const std::vector<zp::TileSynchronizations> tiles = {{3, 2}, {4, 3}, {5, 1}};
  const auto epoch = [](std::size_t tile, std::uint32_t step) { return static_cast<std::uint32_t>(tile + step); };

  // Each with the answer it has: a value, or a rule's error (whose message
  // is allocated too).
  const Case cases[] = {
      {"match_barriers",
       [&](std::size_t n) { return with_allocations(n, [&] { return zp::match_barriers(tiles, epoch); }); }},
      {"Application::validate",
       [&](std::size_t n) { return with_allocations(n, [&] { return duplicate_tiles.validate(); }); }},
      {"validate_host_batch_ends",
       [&](std::size_t n) {
         return with_allocations(n, [&] { return zp::validate_host_batch_ends(call, "input", ends, 2); });
       }},
      {"Application::tile_image",
       [&](std::size_t n) { return with_allocations(n, [&] { return app.tile_image(0); }); }},
      {"tile_load_base of an unknown tile",
       [&](std::size_t n) { return with_allocations(n, [&] { return zp::tile_load_base(app, unknown_tile); }); }},
      {"ApplicationView::tile_image",
       [&](std::size_t n) { return with_allocations(n, [&] { return view->tile_image(0); }); }},
      {"ApplicationView::tile_load_base of an unknown tile",
       [&](std::size_t n) { return with_allocations(n, [&] { return view->tile_load_base(unknown_tile); }); }},
      {"ListView::at past the end",
       [&](std::size_t n) { return with_allocations(n, [&] { return view->tiles().at(5); }); }},
      {"ApplicationView::intact of a shrunk file",
       [&](std::size_t n) { return with_allocations(n, [&] { return shrunk->intact(); }); }},
      {"Application::read",
       [&](std::size_t n) { return with_allocations(n, [&] { return zp::Application::read(bytes); }); }},
      {"odd_samples", [&](std::size_t n) { return with_allocations(n, [&] { return zp::odd_samples(*report); }); }},
      {"InputFile::open",
       [&](std::size_t n) { return with_allocations(n, [&] { return zp::InputFile::open(package_path); }); }},
      {"InputFile::open of a missing file",
       [&](std::size_t n) { return with_allocations(n, [&] { return zp::InputFile::open(missing_path); }); }},
      {"InputFile::unchanged of a file written to",
       [&](std::size_t n) { return with_allocations(n, [&] { return rewritten->unchanged(); }); }},
      {"OutputFile create, write and commit",
       [&](std::size_t n) {
         return with_allocations(n, [&]() -> zp::Result<void> {
           auto file = zp::OutputFile::create(output_path);
           if (!file) return std::unexpected(std::move(file.error()));
           if (auto written = file->write(bytes); !written) return written;
           return file->commit();
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome enough = c.run(std::numeric_limits<std::size_t>::max());
    ASSERT_FALSE(enough.escaped);
    ASSERT_FALSE(enough.refused);
    std::size_t successes = 0;
    for (;; ++successes) {
      const Outcome outcome = c.run(successes);
      if (outcome.escaped) {
        ADD_FAILURE() << "an exception escaped with " << successes << " allocations allowed";
        break;
      }
      if (!outcome.refused) {
        EXPECT_EQ(shown(outcome), shown(enough)) << "with every allocation it asked for";
        break;
      }
      if (!(outcome.error && out_of_memory(*outcome.error))) {
        EXPECT_EQ(shown(outcome), shown(enough)) << "with " << successes << " allocations allowed";
      }
    }
    EXPECT_GT(successes, 0u) << "the call allocates, so memory can run out in it";
  }
}

// A view's accessors record the message layer's complaints as bytes that
// changed; memory running out in unknown_fields() is not one, and leaves the
// view intact (the std::bad_alloc is the caller's, as for any plain value),
// whether memory stays short or one allocation fails.
TEST(AllocationFailure, LeavesAViewIntact) {
  const std::vector<std::uint8_t> bytes = zt::package_bytes(zt::full_application());
  const struct {
    const char* name;
    std::size_t refusals;
  } cases[] = {{"memory runs out", static_cast<std::size_t>(-1)}, {"one allocation fails", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t refused_runs = 0;
    for (std::size_t successes = 0;; ++successes) {
      const auto view = zp::ApplicationView::open(bytes);
      ASSERT_TRUE(view.has_value()) << view.error();
      bool refused = false;
      try {
        const zt::FailingAllocation failing(successes, c.refusals);
        (void)view->unknown_fields();
        refused = failing.refused();
      } catch (const std::bad_alloc&) {
        refused = true;
      }
      if (!refused) break;
      ++refused_runs;
      EXPECT_TRUE(view->intact().has_value()) << view->intact().error() << " (" << successes << " allocations allowed)";
    }
    EXPECT_GT(refused_runs, 0u) << "the walk allocates, so memory can run out in it";
  }
}
