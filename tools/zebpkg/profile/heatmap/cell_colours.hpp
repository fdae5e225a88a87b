// What colour each of a heatmap's cells takes. Every cell shows one of the
// legend's colours: a kind's, "no sample", or (in rows of several tiles) the
// straggler's. Along a row, each kind takes as many cells as its share of
// their cycles (an error diffusion within each stretch where the kind is
// present), so a kind filling 45% of a stretch shows in about 45% of its
// cells at every width, and a cell of one kind always shows that kind.
#pragma once

#include <zeb/profile/heatmap.hpp>

#include "draw/picture.hpp"

namespace zebpkg {

// Rows are coloured on `threads` threads (0: the cores this process may
// run on), each row alone, so any count gives the same colours.
[[nodiscard]] CellColours colour_cells(const zeb::profile::HeatmapCells& cells, unsigned threads);

}  // namespace zebpkg
