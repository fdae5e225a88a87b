/*
 * Puts the same bytes through two decoders, one that reads them into records and one that opens a
 * view over them, and describes the first point at which the two part; an empty string means that
 * they agree. To compare them by plain equality, the helpers rebuild a whole record from a view
 * through its accessors, working from the outer lists down to the strings and numbers in them. A
 * template does the comparison for both kinds of message, and the two functions at the end fix it
 * to application packages and to profile reports.
 */
#include "differential.hpp"

#include <fmt/format.h>

#include <zeb/package.hpp>

namespace zeb::testing {
namespace {

namespace zp = zeb::package;

template <class Element, class Convert>
auto all(const zp::ListView<Element>& list, Convert&& convert) {
  // The operand of decltype is not evaluated, so naming list[0] does not index an empty list; such
  // a list gives an empty vector.
  std::vector<decltype(convert(list[0]))> out;
  for (const Element& element : list) out.push_back(convert(element));
  return out;
}

std::vector<std::uint32_t> numbers(const zp::ListView<std::uint32_t>& list) {
  return all(list, [](std::uint32_t n) { return n; });
}

template <class Record>
std::vector<Record> same(const zp::ListView<Record>& list) {
  // The lambda returns by value, so the element type that all deduces is Record and not a
  // reference, which a vector could not hold.
  return all(list, [](const Record& r) { return r; });
}

// Serves both the steps of an application's profile plans and the steps inside a report's samples.
// The values go in by position: operation and kernel are both strings, so swapping them would
// still compile and show up only as a difference from the read.
zp::ProfileStep step_of(const zp::ProfileStepRef& s) {
  return zp::ProfileStep{s.local_index,
                         s.phase,
                         s.epoch,
                         std::string(s.operation),
                         s.kind,
                         std::string(s.kernel),
                         all(s.metadata, [](const zp::ProfileMetadataRef& m) {
                           return zp::ProfileMetadata{std::string(m.name), std::string(m.value)};
                         })};
}

zp::Binding binding_of(const zp::BindingRef& b) {
  return zp::Binding{std::string(b.name), std::string(b.dtype), numbers(b.shape), same(b.slices)};
}

// The records as the accessors show them, built field by field.
zp::Application through_accessors(const zp::ApplicationView& view) {
  zp::Application app;
  app.compiler_version = std::string(view.compiler_version());
  app.tiles = all(view.tiles(), [](const zp::TileRef& t) {
    return zp::TileImage{t.physical_tile, t.entry_point, t.command_address, t.diagnostic_address,
                         all(t.segments, [](const zp::SegmentRef& s) {
                           // The inner braces build the byte vector from an iterator range.
                           // memory_size is taken as the view states it, not worked out from the
                           // length of the data.
                           return zp::Segment{s.address, s.memory_size, {s.data.begin(), s.data.end()}, s.flags};
                         })};
  });
  app.inputs = all(view.inputs(), binding_of);
  app.outputs = all(view.outputs(), binding_of);
  app.weights = all(view.weights(), binding_of);
  const zp::HostExchangeRef x = view.host_exchange();
  app.host_exchange = zp::HostExchange{x.startup_mark,
                                       x.command_page,
                                       x.command_offset,
                                       same(x.pages),
                                       numbers(x.attach_order),
                                       all(x.calls, [](const zp::HostCallRef& c) {
                                         return zp::HostCall{std::string(c.name),
                                                             c.command,
                                                             c.phases,
                                                             same(c.inputs),
                                                             same(c.outputs),
                                                             c.invocations,
                                                             numbers(c.input_batch_ends),
                                                             numbers(c.output_batch_ends)};
                                       })};
  app.entry_points = all(view.entry_points(), [](const zp::EntryPointRef& e) {
    return zp::EntryPoint{std::string(e.name), e.command, e.external_syncs};
  });
  app.device_config_writes = same(view.device_config_writes());
  app.profile_tiles = all(view.profile_tiles(), [](const zp::TileProfilePlanRef& p) {
    return zp::TileProfilePlan{p.physical_tile, all(p.steps, step_of)};
  });
  return app;
}

// Overloaded on the view's type, so that disagreement can make the same call for either kind of
// message.
zp::ProfileReport through_accessors(const zp::ProfileReportView& view) {
  return zp::ProfileReport{view.clock_hz(), all(view.tiles(), [](const zp::TileProfileRef& t) {
                             return zp::TileProfile{t.physical_tile, all(t.samples, [](const zp::CycleSampleRef& s) {
                                                      return zp::CycleSample{step_of(s.step), s.start_cycle,
                                                                             s.end_cycle};
                                                    })};
                           })};
}

// Errors are compared by their formatted text, so two failures count as equal when a user would
// see the same message.
template <class Error>
std::string shown(const Error& error) {
  return fmt::format("{}", error);
}

template <class Record, class View>
std::string disagreement(std::span<const std::uint8_t> bytes) {
  const auto read = Record::read(bytes);
  const auto view = View::open(bytes);
  // Once this check has passed, both sides have succeeded or both have failed, and testing read
  // alone is enough below.
  if (read.has_value() != view.has_value()) {
    return read ? "the read succeeds, the view fails with " + shown(view.error())
                : "the read fails with " + shown(read.error()) + ", the view opens";
  }
  if (!read) {
    if (shown(read.error()) != shown(view.error())) {
      return "the read fails with " + shown(read.error()) + ", the view with " + shown(view.error());
    }
    // Bytes that both sides refuse with the same message are an agreement; there are no records to
    // go on with.
    return {};
  }
  const auto records = view->to_records();
  // to_records can fail by itself even though the view opened, and that counts as a difference
  // too.
  if (!records || !(*records == *read)) return "the view's records differ from the read's";
  if (!(through_accessors(*view) == *read)) return "the view's accessors differ from the read's records";
  // Only applications have tile images; for reports this branch is discarded when the template is
  // instantiated, so their types need no tile_image.
  if constexpr (std::is_same_v<Record, zp::Application>) {
    for (const zp::TileImage& tile : read->tiles) {
      const auto expected = read->tile_image(tile.physical_tile);
      const auto image = view->tile_image(tile.physical_tile);
      // The has_value comparison comes first, so the later terms take the value or the error from
      // both sides only when both hold one.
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

// Works on locals and the caller's bytes only, which lets the concurrency test run it over the
// same inputs from two threads.
std::string report_view_disagreement(std::span<const std::uint8_t> bytes) {
  return disagreement<zp::ProfileReport, zp::ProfileReportView>(bytes);
}

}  // namespace zeb::testing
