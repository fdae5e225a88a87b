// One tile image that `zebpkg image` wrote, and its JSON row described once.
#pragma once

#include <cstdint>
#include <string>

#include "json/result_columns.hpp"

namespace zebpkg {

struct WrittenImage {
  std::uint32_t physical_tile = 0;
  std::uint32_t load_base = 0;
  std::uint64_t size = 0;
  std::string file = {};
};

// The 32-bit fields are widened to std::uint64_t, and size already has that width. load_base goes
// out as a plain number, without the hexadecimal form that largest_free_at carries.
[[nodiscard]] inline const Columns<WrittenImage>& written_image_columns() {
  // Built once, at the first call; the reference stays good until the program ends.
  static const Columns<WrittenImage> columns{
      {.name = "physical_tile", .cell = [](const WrittenImage& i) -> Cell { return std::uint64_t{i.physical_tile}; }},
      {.name = "load_base", .cell = [](const WrittenImage& i) -> Cell { return std::uint64_t{i.load_base}; }},
      {.name = "size", .cell = [](const WrittenImage& i) -> Cell { return i.size; }},
      {.name = "file", .cell = [](const WrittenImage& i) -> Cell { return Word{.raw = i.file}; }},
  };
  return columns;
}

}  // namespace zebpkg
