#include <zeb/profile/percentile.hpp>

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace zf = zeb::profile;

// Several percents at once answer as each alone does (nearest rank), on
// sizes about the ranks' edges and with many equal values.
TEST(Percentiles, AgreeWithEachAlone) {
  std::mt19937 random(7);
  for (const std::size_t size : {0, 1, 2, 3, 19, 20, 21, 100, 101, 1001}) {
    for (const std::uint32_t spread : {3u, 1'000'000u}) {
      std::vector<std::uint32_t> values(size);
      for (auto& v : values) v = static_cast<std::uint32_t>(random() % spread);
      std::vector<std::uint32_t> together = values;
      const auto found = zf::percentiles(together, std::array<unsigned, 4>{1, 50, 95, 99});
      const unsigned percents[] = {1, 50, 95, 99};
      for (std::size_t i = 0; i < 4; ++i) {
        std::vector<std::uint32_t> alone = values;
        EXPECT_EQ(found[i], zf::percentile(alone, percents[i])) << size << " values, p" << percents[i];
      }
    }
  }
}
