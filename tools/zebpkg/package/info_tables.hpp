// zebpkg info --segments (every segment of every tile, as readelf -l lists
// program headers) and --sizes (bytes by tile and by binding, largest first).
#pragma once

#include <zeb/package/view.hpp>

#include "io/output.hpp"

namespace zebpkg {

void render_segments(const zeb::package::ApplicationView& view, Output& out, bool as_json);
void render_sizes(const zeb::package::ApplicationView& view, Output& out, bool as_json);

}  // namespace zebpkg
