// Application::write: validate, then build one message of the application
// schema and emit it framed. The order in which fields are set fixes the
// order of allocation and so the bytes: writing twice gives the same bytes.
#include <ostream>

#include <capnp/message.h>

#include <zeb/package/format.hpp>
#include <zeb/package/logging.hpp>
#include <zeb/package/records.hpp>

#include "application.capnp.h"
#include "internal/text_check.hpp"
#include "internal/message_io.hpp"
#include "internal/step_codec.hpp"
#include "internal/step_kind.hpp"
#include "internal/wire_text.hpp"

namespace zeb::package {
namespace {

using internal::list_size;
using internal::to_wire_data;
using internal::to_wire_text;
using internal::write_u32_list;

void write_tiles(capnp::List<wire::TileImage>::Builder list, const std::vector<TileImage>& tiles) {
  for (capnp::uint i = 0; i < list.size(); ++i) {
    const TileImage& tile = tiles[i];
    auto out = list[i];
    out.setPhysicalTile(tile.physical_tile);
    out.setEntryPoint(tile.entry_point);
    out.setCommandAddress(tile.command_address);
    out.setDiagnosticAddress(tile.diagnostic_address);
    auto segments = out.initSegments(list_size(tile.segments.size()));
    for (capnp::uint j = 0; j < segments.size(); ++j) {
      const Segment& segment = tile.segments[j];
      auto seg = segments[j];
      seg.setAddress(segment.address);
      seg.setMemorySize(segment.memory_size);
      seg.setData(to_wire_data(segment.data));
      seg.setFlags(segment.flags);
    }
  }
}

void write_bindings(capnp::List<wire::Binding>::Builder list, const std::vector<Binding>& bindings) {
  for (capnp::uint i = 0; i < list.size(); ++i) {
    const Binding& binding = bindings[i];
    auto out = list[i];
    out.setName(to_wire_text(binding.name));
    out.setDtype(to_wire_text(binding.dtype));
    write_u32_list(out.initShape(list_size(binding.shape.size())), binding.shape);
    auto slices = out.initSlices(list_size(binding.slices.size()));
    for (capnp::uint j = 0; j < slices.size(); ++j) {
      const RegionSlice& slice = binding.slices[j];
      auto s = slices[j];
      s.setTile(slice.tile);
      s.setTileAddress(slice.tile_address);
      s.setFileOffset(slice.file_offset);
      s.setSize(slice.size);
    }
  }
}

void write_host_slices(capnp::List<wire::HostSlice>::Builder list, const std::vector<HostSlice>& slices) {
  for (capnp::uint i = 0; i < list.size(); ++i) {
    const HostSlice& slice = slices[i];
    auto out = list[i];
    out.setPage(slice.page);
    out.setPageOffset(slice.page_offset);
    out.setFileOffset(slice.file_offset);
    out.setSize(slice.size);
  }
}

void write_host_exchange(wire::HostExchange::Builder out, const HostExchange& exchange) {
  out.setStartupMark(exchange.startup_mark);
  out.setCommandPage(exchange.command_page);
  out.setCommandOffset(exchange.command_offset);
  auto pages = out.initPages(list_size(exchange.pages.size()));
  for (capnp::uint i = 0; i < pages.size(); ++i) {
    pages[i].setIndex(exchange.pages[i].index);
    pages[i].setSize(exchange.pages[i].size);
  }
  write_u32_list(out.initAttachOrder(list_size(exchange.attach_order.size())), exchange.attach_order);
  auto calls = out.initCalls(list_size(exchange.calls.size()));
  for (capnp::uint i = 0; i < calls.size(); ++i) {
    const HostCall& call = exchange.calls[i];
    auto c = calls[i];
    c.setName(to_wire_text(call.name));
    c.setCommand(call.command);
    c.setPhases(call.phases);
    c.setInvocations(call.invocations);
    write_u32_list(c.initInputBatchEnds(list_size(call.input_batch_ends.size())), call.input_batch_ends);
    write_u32_list(c.initOutputBatchEnds(list_size(call.output_batch_ends.size())), call.output_batch_ends);
    write_host_slices(c.initInputs(list_size(call.inputs.size())), call.inputs);
    write_host_slices(c.initOutputs(list_size(call.outputs.size())), call.outputs);
  }
}

void write_profile_tiles(capnp::List<wire::TileProfilePlan>::Builder list, const std::vector<TileProfilePlan>& plans) {
  for (capnp::uint i = 0; i < list.size(); ++i) {
    const TileProfilePlan& plan = plans[i];
    auto out = list[i];
    out.setPhysicalTile(plan.physical_tile);
    auto steps = out.initSteps(list_size(plan.steps.size()));
    for (capnp::uint j = 0; j < steps.size(); ++j) internal::write_step<std::uint16_t>(steps[j], plan.steps[j]);
  }
}

// Validates `app`, logs the start and emits the message to `sink`.
// Refuses what the reader would refuse while converting, before validation
// as there: a step kind outside the four values.
Result<void> check_step_kinds(const Application& app) {
  for (const TileProfilePlan& plan : app.profile_tiles) {
    const auto unknown = internal::first_unknown_kind(plan.steps, [](const ProfileStep& step) { return step.kind; });
    if (unknown) return std::unexpected(internal::unknown_plan_step_kind(*unknown));
  }
  return {};
}

template <class Sink>
Result<void> write_application(const Application& app, Sink&& sink) {
  if (auto kinds = check_step_kinds(app); !kinds) return kinds;
  if (auto valid = app.validate(); !valid) return valid;
  // Text the readers would refuse is not written.
  if (auto texts = internal::check_texts(app); !texts) return texts;
  logger()->info("writing application package tiles={}", static_cast<std::uint64_t>(app.tiles.size()));

  auto written = internal::catching_capnp([&]() -> Result<void> {
    internal::MessageBuilder message;
    auto root = message.initRoot<wire::Application>();
    root.setSchemaVersion(format::schema_version);
    root.setCompilerVersion(to_wire_text(app.compiler_version));
    root.setTarget(capnp::Text::Reader(format::target.data(), format::target.size()));
    root.setTileMemoryBase(format::tile_memory_base);
    root.setTileMemorySize(format::tile_memory_size);
    write_tiles(root.initTiles(list_size(app.tiles.size())), app.tiles);
    write_bindings(root.initInputs(list_size(app.inputs.size())), app.inputs);
    write_bindings(root.initOutputs(list_size(app.outputs.size())), app.outputs);
    write_bindings(root.initWeights(list_size(app.weights.size())), app.weights);
    write_host_exchange(root.initHostExchange(), app.host_exchange);
    auto entry_points = root.initEntryPoints(list_size(app.entry_points.size()));
    for (capnp::uint i = 0; i < entry_points.size(); ++i) {
      entry_points[i].setName(to_wire_text(app.entry_points[i].name));
      entry_points[i].setCommand(app.entry_points[i].command);
      entry_points[i].setExternalSyncs(app.entry_points[i].external_syncs);
    }
    auto config_writes = root.initDeviceConfigWrites(list_size(app.device_config_writes.size()));
    for (capnp::uint i = 0; i < config_writes.size(); ++i) {
      config_writes[i].setOffset(app.device_config_writes[i].offset);
      config_writes[i].setValue(app.device_config_writes[i].value);
    }
    write_profile_tiles(root.initProfileTiles(list_size(app.profile_tiles.size())), app.profile_tiles);
    return internal::write_message(message, sink);
  });
  if (!written) return written;
  logger()->info("application package written");
  return {};
}

}  // namespace

Result<void> Application::write(std::vector<std::uint8_t>& out) const { return write_application(*this, out); }

Result<void> Application::write(std::ostream& out) const { return write_application(*this, out); }

Result<void> Application::write_file(const std::filesystem::path& path) const { return write_application(*this, path); }

}  // namespace zeb::package
