// zeb-package: application packages for the zeb40 many-tile processor, and
// the profile reports measured when they run. Including this header brings
// the whole public API but for two opt-in headers that bring another
// library's: <zeb/package/logging.hpp> (the logger, for choosing sinks and
// level) and <zeb/package/capnp.hpp> (the message layer's side).
#pragma once

#include <zeb/package/error.hpp>
#include <zeb/package/format.hpp>
#include <zeb/package/identify.hpp>
#include <zeb/package/profile_report.hpp>
#include <zeb/package/records.hpp>
#include <zeb/package/sample.hpp>
#include <zeb/package/text_form.hpp>
#include <zeb/package/tile_image.hpp>
#include <zeb/package/validation.hpp>
#include <zeb/package/view.hpp>
