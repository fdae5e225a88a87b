// Application::read: frame one message, check the header, convert every
// record in schema order (the first fault met is the one reported), then
// validate. Each pointer field is fetched once: every fetch is charged
// against the read's traversal allowance.
#include <istream>

#include <fmt/format.h>

#include <zeb/package/format.hpp>
#include <zeb/package/logging.hpp>
#include <zeb/package/records.hpp>

#include "application.capnp.h"
#include "internal/escape.hpp"
#include "internal/message_io.hpp"
#include "internal/step_kind.hpp"
#include "internal/try.hpp"
#include "internal/wire_text.hpp"

namespace zeb::package {
namespace {

using internal::decode_text;
using internal::read_u32_list;

Result<std::vector<TileImage>> read_tiles(capnp::List<wire::TileImage>::Reader list) {
  std::vector<TileImage> tiles(list.size());
  for (capnp::uint i = 0; i < list.size(); ++i) {
    auto in = list[i];
    TileImage& tile = tiles[i];
    tile.physical_tile = in.getPhysicalTile();
    tile.entry_point = in.getEntryPoint();
    tile.command_address = in.getCommandAddress();
    tile.diagnostic_address = in.getDiagnosticAddress();
    auto segments = in.getSegments();
    tile.segments.resize(segments.size());
    for (capnp::uint j = 0; j < segments.size(); ++j) {
      auto seg = segments[j];
      Segment& segment = tile.segments[j];
      segment.address = seg.getAddress();
      segment.memory_size = seg.getMemorySize();
      auto data = seg.getData();
      segment.data.assign(data.begin(), data.end());
      segment.flags = seg.getFlags();
    }
  }
  return tiles;
}

Result<std::vector<Binding>> read_bindings(capnp::List<wire::Binding>::Reader list) {
  std::vector<Binding> bindings(list.size());
  for (capnp::uint i = 0; i < list.size(); ++i) {
    auto in = list[i];
    Binding& binding = bindings[i];
    ZEB_TRY_ASSIGN(binding.name, decode_text(in.getName()));
    ZEB_TRY_ASSIGN(binding.dtype, decode_text(in.getDtype()));
    binding.shape = read_u32_list(in.getShape());
    auto slices = in.getSlices();
    binding.slices.resize(slices.size());
    for (capnp::uint j = 0; j < slices.size(); ++j) {
      auto s = slices[j];
      binding.slices[j] = RegionSlice{
          .tile = s.getTile(), .tile_address = s.getTileAddress(), .file_offset = s.getFileOffset(), .size = s.getSize()};
    }
  }
  return bindings;
}

std::vector<HostSlice> read_host_slices(capnp::List<wire::HostSlice>::Reader list) {
  std::vector<HostSlice> slices(list.size());
  for (capnp::uint i = 0; i < list.size(); ++i) {
    auto s = list[i];
    slices[i] = HostSlice{
        .page = s.getPage(), .page_offset = s.getPageOffset(), .file_offset = s.getFileOffset(), .size = s.getSize()};
  }
  return slices;
}

Result<HostExchange> read_host_exchange(wire::HostExchange::Reader in) {
  HostExchange exchange;
  exchange.startup_mark = in.getStartupMark();
  exchange.command_page = in.getCommandPage();
  exchange.command_offset = in.getCommandOffset();
  auto pages = in.getPages();
  exchange.pages.resize(pages.size());
  for (capnp::uint i = 0; i < pages.size(); ++i) {
    exchange.pages[i] = HostPage{.index = pages[i].getIndex(), .size = pages[i].getSize()};
  }
  exchange.attach_order = read_u32_list(in.getAttachOrder());
  auto calls = in.getCalls();
  exchange.calls.resize(calls.size());
  for (capnp::uint i = 0; i < calls.size(); ++i) {
    auto c = calls[i];
    HostCall& call = exchange.calls[i];
    ZEB_TRY_ASSIGN(call.name, decode_text(c.getName()));
    call.command = c.getCommand();
    call.phases = c.getPhases();
    call.invocations = c.getInvocations();
    call.inputs = read_host_slices(c.getInputs());
    call.outputs = read_host_slices(c.getOutputs());
    call.input_batch_ends = read_u32_list(c.getInputBatchEnds());
    call.output_batch_ends = read_u32_list(c.getOutputBatchEnds());
  }
  return exchange;
}

Result<ProfileStepKind> read_step_kind(std::uint16_t kind) {
  if (!internal::is_step_kind(kind)) return std::unexpected(internal::unknown_plan_step_kind(kind));
  return static_cast<ProfileStepKind>(kind);
}

Result<std::vector<TileProfilePlan>> read_profile_tiles(capnp::List<wire::TileProfilePlan>::Reader list) {
  std::vector<TileProfilePlan> plans(list.size());
  for (capnp::uint i = 0; i < list.size(); ++i) {
    auto in = list[i];
    TileProfilePlan& plan = plans[i];
    plan.physical_tile = in.getPhysicalTile();
    auto steps = in.getSteps();
    plan.steps.resize(steps.size());
    for (capnp::uint j = 0; j < steps.size(); ++j) {
      auto s = steps[j];
      ProfileStep& step = plan.steps[j];
      step.local_index = s.getLocalIndex();
      step.phase = s.getPhase();
      step.epoch = s.getEpoch();
      ZEB_TRY_ASSIGN(step.operation, decode_text(s.getOperation()));
      ZEB_TRY_ASSIGN(step.kind, read_step_kind(s.getKind()));
      ZEB_TRY_ASSIGN(step.kernel, decode_text(s.getKernel()));
      auto metadata = s.getMetadata();
      step.metadata.resize(metadata.size());
      for (capnp::uint k = 0; k < metadata.size(); ++k) {
        auto m = metadata[k];
        ZEB_TRY_ASSIGN(step.metadata[k].name, decode_text(m.getName()));
        ZEB_TRY_ASSIGN(step.metadata[k].value, decode_text(m.getValue()));
      }
    }
  }
  return plans;
}

Result<Application> convert(wire::Application::Reader root) {
  const auto incompatible = [] { return invalid("incompatible package header"); };
  if (root.getSchemaVersion() != format::schema_version) return incompatible();
  std::string target;
  ZEB_TRY_ASSIGN(target, decode_text(root.getTarget()));
  if (target != format::target) return incompatible();
  if (root.getTileMemoryBase() != format::tile_memory_base) return incompatible();
  if (root.getTileMemorySize() != format::tile_memory_size) return incompatible();

  Application app;
  ZEB_TRY_ASSIGN(app.compiler_version, decode_text(root.getCompilerVersion()));
  ZEB_TRY_ASSIGN(app.tiles, read_tiles(root.getTiles()));
  ZEB_TRY_ASSIGN(app.inputs, read_bindings(root.getInputs()));
  ZEB_TRY_ASSIGN(app.outputs, read_bindings(root.getOutputs()));
  ZEB_TRY_ASSIGN(app.weights, read_bindings(root.getWeights()));
  ZEB_TRY_ASSIGN(app.host_exchange, read_host_exchange(root.getHostExchange()));
  auto entry_points = root.getEntryPoints();
  app.entry_points.resize(entry_points.size());
  for (capnp::uint i = 0; i < entry_points.size(); ++i) {
    auto e = entry_points[i];
    ZEB_TRY_ASSIGN(app.entry_points[i].name, decode_text(e.getName()));
    app.entry_points[i].command = e.getCommand();
    app.entry_points[i].external_syncs = e.getExternalSyncs();
  }
  auto config_writes = root.getDeviceConfigWrites();
  app.device_config_writes.resize(config_writes.size());
  for (capnp::uint i = 0; i < config_writes.size(); ++i) {
    app.device_config_writes[i] = DeviceConfigWrite{.offset = config_writes[i].getOffset(), .value = config_writes[i].getValue()};
  }
  ZEB_TRY_ASSIGN(app.profile_tiles, read_profile_tiles(root.getProfileTiles()));
  return app;
}

Result<Application> read_framed(Result<internal::MessageWords> message) {
  if (!message) return std::unexpected(std::move(message.error()));
  auto app = internal::read_root<wire::Application>(*message, convert);
  if (!app) return app;
  if (auto valid = app->validate(); !valid) return std::unexpected(std::move(valid.error()));
  logger()->info("application package read tiles={} compiler={}", static_cast<std::uint64_t>(app->tiles.size()),
                 internal::escape_controls(app->compiler_version));
  return app;
}

}  // namespace

Result<Application> Application::read(std::span<const std::uint8_t> bytes) {
  logger()->info("reading application package");
  return read_framed(internal::frame_message(bytes));
}

Result<Application> Application::read(std::istream& in) {
  logger()->info("reading application package");
  return read_framed(internal::frame_message(in));
}

Result<Application> Application::read_file(const std::filesystem::path& path) {
  return internal::read_file_with(
      path, [](std::span<const std::uint8_t> bytes) { return Application::read(bytes); },
      [](std::istream& in) { return Application::read(in); });
}

}  // namespace zeb::package
