#include <zeb/profile/percentile.hpp>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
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

// Values held in pieces answer as the same values gathered: narrow ranges
// (counted exactly), wide ones (looked into by bucket), one bucket holding
// nearly all, empty pieces, and ranks on the buckets' edges.
TEST(Percentiles, InPiecesAgreeWithTheValuesGathered) {
  std::mt19937 random(11);
  struct Case {
    const char* name;
    std::size_t size;
    std::function<std::uint32_t(std::size_t)> value;
  };
  const std::vector<Case> cases = {
      {"one value", 1, [](std::size_t) { return 42u; }},
      {"all equal", 1000, [](std::size_t) { return 700u; }},
      {"narrow", 5000, [&](std::size_t) { return 1'000 + static_cast<std::uint32_t>(random() % 60'000); }},
      {"wide", 5000, [&](std::size_t) { return static_cast<std::uint32_t>(random()); }},
      {"the whole range", 3, [](std::size_t i) { return i == 0   ? 0u
                                                        : i == 1 ? 0xFFFF'FFFFu
                                                                 : 5u; }},
      {"nearly all in one bucket", 4000,
       [&](std::size_t i) { return i % 100 == 0 ? 0xF000'0000u : 12'345 + static_cast<std::uint32_t>(random() % 3); }},
      {"two values", 101, [](std::size_t i) { return i < 50 ? 10u : 20'000'000u; }},
  };
  zf::PercentileScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> values(c.size);
    for (std::size_t i = 0; i < c.size; ++i) values[i] = c.value(i);
    // Pieces of uneven sizes, some empty.
    std::vector<std::vector<std::uint32_t>> held(1);
    for (const std::uint32_t v : values) {
      held.back().push_back(v);
      if (random() % 7 == 0) held.emplace_back();
      if (random() % 13 == 0) held.emplace_back();
    }
    std::vector<std::span<const std::uint32_t>> pieces(held.begin(), held.end());
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    const std::array<unsigned, 5> percents{1, 50, 95, 99, 100};
    const auto found = zf::percentiles_in_pieces(std::span(pieces), values.size(), *least, *most, percents, scratch);
    EXPECT_EQ(found, zf::percentiles(values, percents));
  }
  const std::vector<std::span<const std::uint32_t>> none;
  EXPECT_EQ(zf::percentiles_in_pieces(std::span(none), 0, 0, 0, std::array<unsigned, 1>{50}, scratch)[0], 0U);
}
