#include "differential.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include <zeb/package.hpp>
#include <zeb/package/fields.hpp>
#include <zeb/package/raw.hpp>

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

template <class T>
bool same_result(const zp::Result<T>& a, const zp::Result<T>& b) {
  return a.has_value() == b.has_value() && (a ? *a == *b : shown(a.error()) == shown(b.error()));
}

// A tile the package does not have: one past the largest it has.
std::uint32_t missing_tile(const zp::Application& app) {
  std::uint32_t largest = 0;
  for (const zp::TileImage& tile : app.tiles) largest = std::max(largest, tile.physical_tile);
  return largest == UINT32_MAX ? 0 : largest + 1;
}

// The raw readers see the message the view opened: its words are the bytes'
// own (or an aligned copy of them), and its root has the records' tiles.
template <class Record, class View>
std::string raw_disagreement(const View& view, std::span<const std::uint8_t> bytes, const Record& read) {
  const auto words = zp::raw_message(view);
  const auto raw = words.asBytes();
  if (raw.size() > bytes.size() || std::memcmp(raw.begin(), bytes.data(), raw.size()) != 0) {
    return "the raw message is not the bytes the view opened";
  }
  if (zp::raw_root(view).getTiles().size() != read.tiles.size()) return "the raw root's tiles differ from the read's";
  return {};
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
    std::vector<std::uint32_t> tiles;
    for (const zp::TileImage& tile : read->tiles) tiles.push_back(tile.physical_tile);
    tiles.push_back(missing_tile(*read));
    for (const std::uint32_t tile : tiles) {
      if (!same_result(read->tile_image(tile), view->tile_image(tile))) {
        return fmt::format("the tile images of tile {} differ", tile);
      }
      if (!same_result(zp::tile_load_base(*read, tile), view->tile_load_base(tile))) {
        return fmt::format("the load bases of tile {} differ", tile);
      }
    }
  }
  if (auto raw = raw_disagreement(*view, bytes, *read); !raw.empty()) return raw;
  // Fields the schema has none for are found the same way on every walk.
  if (view->unknown_fields() != view->unknown_fields()) return "unknown_fields() answers differently twice";
  // Dropping the pages of a view over memory (not a file) changes nothing.
  view->release_pages_before(bytes.data() + bytes.size() / 2);
  view->release_pages();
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
