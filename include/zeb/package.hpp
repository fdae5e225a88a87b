// zeb-package: application packages for the zeb40 many-tile processor, and
// the profile reports measured when they run. Including this header brings
// the whole public API but for opt-in headers: <zeb/package/logging.hpp>
// (the logger, for choosing sinks and level) and <zeb/package/capnp.hpp>
// (the message layer's side), which bring another library's headers, and
// <zeb/package/fields.hpp> (every record's fields, for generic walks).
#pragma once

#include <zeb/package/barriers.hpp>
#include <zeb/package/error.hpp>
#include <zeb/package/format.hpp>
#include <zeb/package/function_ref.hpp>
#include <zeb/package/identify.hpp>
#include <zeb/package/input_file.hpp>
#include <zeb/package/odd_samples.hpp>
#include <zeb/package/output_file.hpp>
#include <zeb/package/profile_report.hpp>
#include <zeb/package/records.hpp>
#include <zeb/package/sample.hpp>
#include <zeb/package/shown.hpp>
#include <zeb/package/text_form.hpp>
#include <zeb/package/text.hpp>
#include <zeb/package/tile_image.hpp>
#include <zeb/package/tile_memory.hpp>
#include <zeb/package/validation.hpp>
#include <zeb/package/view.hpp>
