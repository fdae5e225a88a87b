// The rows of ProfileReportView.barriers_table(): one for each tile at each
// barrier, read in one walk of the report and matched by the library's rule.
#pragma once

#include <cstdint>
#include <vector>

#include <zeb/package/barriers.hpp>
#include <zeb/package/view.hpp>

namespace zeb::python {

class BarrierRows {
 public:
  // Each tile's Synchronization arrivals (start cycles, the 32-bit counter
  // unwrapped as samples_table() does), matched into barriers; fails as
  // the matching does. No Python object is touched: the caller may run it
  // without the interpreter lock.
  [[nodiscard]] static package::Result<BarrierRows> read(const package::ProfileReportView& view);

  [[nodiscard]] std::size_t size() const { return rows_; }

  // Writes size() values to each column: barrier by barrier, the tiles of
  // one in report order; a tile's wait is the barrier's release (its last
  // arrival) minus its own arrival.
  void fill(std::uint32_t* barrier, std::uint32_t* tile, std::uint64_t* arrival, std::uint64_t* wait) const;

 private:
  struct Tile {
    std::uint32_t physical_tile = 0;
    std::vector<std::uint64_t> arrivals = {};
  };
  std::vector<Tile> tiles_;  // those with samples, in report order
  package::BarrierMatching matching_;
  std::size_t rows_ = 0;
};

}  // namespace zeb::python
