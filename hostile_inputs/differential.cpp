#include "differential.hpp"

#include <fmt/format.h>

#include <zeb/package.hpp>
#include <zeb/package/fields.hpp>

namespace zeb::testing {
namespace {

namespace zp = zeb::package;

// The records as a view's accessors show them: each part of the view's root
// into the record field of the same place.
template <class Record, class View>
Record through_accessors(const View& view) {
  Record record;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::get<I>(zp::fields::Shape<Record>::fields).get(record) =
          zp::fields::to_record(std::get<I>(zp::fields::Shape<View>::fields).get(view))),
     ...);
  }(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(zp::fields::Shape<Record>::fields)>>>{});
  return record;
}

template <class Error>
std::string shown(const Error& error) {
  return fmt::format("{}", error);
}

template <class Record, class View>
std::string disagreement(std::span<const std::uint8_t> bytes) {
  const auto read = Record::read(bytes);
  const auto view = View::open(bytes);
  if (read.has_value() != view.has_value()) {
    return read ? "the read succeeds, the view fails with " + shown(view.error())
                : "the read fails with " + shown(read.error()) + ", the view opens";
  }
  if (!read) {
    if (shown(read.error()) != shown(view.error())) {
      return "the read fails with " + shown(read.error()) + ", the view with " + shown(view.error());
    }
    return {};
  }
  const auto records = view->to_records();
  if (!records || !(*records == *read)) return "the view's records differ from the read's";
  if (!(through_accessors<Record>(*view) == *read)) return "the view's accessors differ from the read's records";
  if constexpr (std::is_same_v<Record, zp::Application>) {
    for (const zp::TileImage& tile : read->tiles) {
      const auto expected = read->tile_image(tile.physical_tile);
      const auto image = view->tile_image(tile.physical_tile);
      if (expected.has_value() != image.has_value() || (expected && *expected != *image) ||
          (!expected && shown(expected.error()) != shown(image.error()))) {
        return fmt::format("the tile images of tile {} differ", tile.physical_tile);
      }
    }
  }
  // Nothing changed the bytes: every accessor above read the checked message.
  if (const auto intact = view->intact(); !intact) return "the view says its bytes changed: " + shown(intact.error());
  return {};
}

}  // namespace

std::string application_view_disagreement(std::span<const std::uint8_t> bytes) {
  return disagreement<zp::Application, zp::ApplicationView>(bytes);
}

std::string report_view_disagreement(std::span<const std::uint8_t> bytes) {
  return disagreement<zp::ProfileReport, zp::ProfileReportView>(bytes);
}

}  // namespace zeb::testing
