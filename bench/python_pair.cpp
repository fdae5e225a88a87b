// zeb-bench-python-pair: the C++ side of the Python benchmark, one job per
// process, so that both languages start from the same fresh state.
//   zeb-bench-python-pair make PATH MIB   writes a realistic package; prints its largest tile
//   zeb-bench-python-pair read PATH       Application::read_file; prints the seconds it took
//   zeb-bench-python-pair view PATH TILE  open a view and take the tile's image; prints seconds
//   zeb-bench-python-pair reports DIR N TILES SAMPLES
//                                         writes N reports of TILES x SAMPLES (run0000.zprof...)
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <zeb/package.hpp>

#include "generator.hpp"

namespace zp = zeb::package;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "make" && argc == 4) {
    const auto app = zeb::bench::realistic_application(std::strtoull(argv[3], nullptr, 10) << 20);
    if (!app.write_file(argv[2])) return 1;
    std::uint32_t largest = 0;
    std::uint64_t largest_bytes = 0;
    for (const auto& tile : app.tiles) {
      const auto image = app.tile_image(tile.physical_tile);
      if (image && image->size() > largest_bytes) {
        largest_bytes = image->size();
        largest = tile.physical_tile;
      }
    }
    fmt::print("{}\n", largest);
    return 0;
  }
  if (mode == "reports" && argc == 6) {
    // A few shapes, written round: the fleet's work per report is what counts.
    const auto tiles = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const auto samples = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    std::vector<std::vector<std::uint8_t>> shapes(4);
    for (std::uint32_t i = 0; i < shapes.size(); ++i) {
      if (!zeb::bench::realistic_report(tiles, samples + i).write(shapes[i])) return 1;
    }
    const unsigned long count = std::strtoul(argv[3], nullptr, 10);
    for (unsigned long i = 0; i < count; ++i) {
      const auto& bytes = shapes[i % shapes.size()];
      std::ofstream out(fmt::format("{}/run{:04}.zprof", argv[2], i), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) return 1;
    }
    return 0;
  }
  const auto start = Clock::now();
  if (mode == "read" && argc == 3) {
    auto app = zp::Application::read_file(argv[2]);
    if (!app) return 1;
  } else if (mode == "view" && argc == 4) {
    auto view = zp::ApplicationView::open_file(argv[2]);
    if (!view) return 1;
    auto image = view->tile_image(static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (!image) return 1;
  } else {
    fmt::print(stderr, "usage: zeb-bench-python-pair make PATH MIB | read PATH | view PATH TILE\n");
    return 2;
  }
  fmt::print("{:.6f}\n", std::chrono::duration<double>(Clock::now() - start).count());
  return 0;
}
