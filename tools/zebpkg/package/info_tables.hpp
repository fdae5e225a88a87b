// zebpkg info --segments (every segment of every tile, as readelf -l lists
// program headers) and --sizes (bytes by tile and by binding, largest first).
#pragma once

#include <vector>

#include <zeb/package/view.hpp>

#include "io/output.hpp"
#include "package/table_columns.hpp"

namespace zebpkg {

// Bytes by tile and by binding, largest first (equals in the package's order),
// as `info --sizes` lists them.
struct PackageSizes {
  std::vector<TileSize> tiles = {};
  std::vector<BindingSize> bindings = {};
};
[[nodiscard]] PackageSizes sizes_of(const zeb::package::ApplicationView& view);

void render_segments(const zeb::package::ApplicationView& view, Output& out, bool as_json);
void render_sizes(const zeb::package::ApplicationView& view, Output& out, bool as_json);

}  // namespace zebpkg
