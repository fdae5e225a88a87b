// zebpkg info --segments (every segment of every tile, as readelf -l lists
// program headers) and --sizes (bytes by tile and by binding, largest first).
#pragma once

#include <zeb/package/view.hpp>

#include "io/output.hpp"
#include "package/memory_use.hpp"
#include "package/table_columns.hpp"

namespace zebpkg {

enum class SizesFormat { Text, Csv, Json };

void render_segments(const zeb::package::ApplicationView& view, Output& out, bool as_json);
// Bytes by tile (most used first) and by binding (most bytes first).
void render_sizes(const PackageMemory& use, Output& out, SizesFormat format);

}  // namespace zebpkg
