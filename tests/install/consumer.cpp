// A program outside the tree, built against the installed library.
#include <cstdio>
#include <vector>

#include <zeb/package.hpp>
#include <zeb/package/logging.hpp>
#include <zeb/package/raw.hpp>
#include <zeb/profile/summary.hpp>

int main() {
  zeb::package::logger()->set_level(spdlog::level::warn);
  const zeb::package::Application app = zeb::package::sample();
  std::vector<std::uint8_t> bytes;
  if (auto written = app.write(bytes); !written) {
    fmt::print(stderr, "write failed: {}\n", written.error());
    return 1;
  }
  auto appOrErr = zeb::package::Application::read(bytes);
  if (!appOrErr || *appOrErr != app) return 1;
  // The message layer's own reader, through the installed generated headers.
  const auto view = zeb::package::ApplicationView::open(bytes);
  if (!view || zeb::package::raw_root(*view).getTiles().size() != app.tiles.size()) return 1;
  // The profile analyses: the sample report's cycles by kind, on every core.
  std::vector<std::uint8_t> report_bytes;
  if (!zeb::package::sample_report().write(report_bytes)) return 1;
  const auto report = zeb::package::ProfileReportView::open(report_bytes);
  const zeb::profile::Grouping by[] = {zeb::profile::Grouping::Kind};
  const auto summary = report ? zeb::profile::summarize(*report, by) : std::unexpected(report.error());
  if (!summary || summary->groups[0].rows.empty() || summary->span.samples == 0) return 1;
  const auto image = appOrErr->tile_image(0);
  std::printf("consumer: %zu package bytes, tile 0 image of %zu bytes\n", bytes.size(), image ? image->size() : 0);
  return image && image->size() == 8 ? 0 : 1;
}
