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
#include "internal/application_reader.hpp"
#include "internal/read_pass.hpp"
#include "internal/step_codec.hpp"
#include "internal/step_kind.hpp"
#include "internal/try.hpp"
#include "internal/wire_text.hpp"

namespace zeb::package {
namespace {

using internal::read_text;
using internal::read_u32_list;
using internal::ReadPass;

constexpr bool building(ReadPass pass) { return pass == ReadPass::Build; }

template <ReadPass Pass>
Result<std::vector<TileImage>> read_tiles(capnp::List<wire::TileImage>::Reader list) {
  std::vector<TileImage> tiles(building(Pass) ? list.size() : 0);
  for (capnp::uint i = 0; i < list.size(); ++i) {
    auto in = list[i];
    auto segments = in.getSegments();
    if constexpr (building(Pass)) {
      TileImage& tile = tiles[i];
      tile.physical_tile = in.getPhysicalTile();
      tile.entry_point = in.getEntryPoint();
      tile.command_address = in.getCommandAddress();
      tile.diagnostic_address = in.getDiagnosticAddress();
      tile.segments.resize(segments.size());
    }
    for (capnp::uint j = 0; j < segments.size(); ++j) {
      auto seg = segments[j];
      auto data = seg.getData();
      if constexpr (building(Pass)) {
        Segment& segment = tiles[i].segments[j];
        segment.address = seg.getAddress();
        segment.memory_size = seg.getMemorySize();
        segment.data.assign(data.begin(), data.end());
        segment.flags = seg.getFlags();
      }
    }
  }
  return tiles;
}

template <ReadPass Pass>
Result<std::vector<Binding>> read_bindings(capnp::List<wire::Binding>::Reader list) {
  std::vector<Binding> bindings(building(Pass) ? list.size() : 0);
  for (capnp::uint i = 0; i < list.size(); ++i) {
    auto in = list[i];
    Binding binding;
    ZEB_TRY_ASSIGN_FIELD(binding.name, read_text<Pass>(in.getName()), fmt::format("[{}].name", i));
    ZEB_TRY_ASSIGN_FIELD(binding.dtype, read_text<Pass>(in.getDtype()), fmt::format("[{}].dtype", i));
    auto shape = in.getShape();
    auto slices = in.getSlices();
    if constexpr (building(Pass)) {
      binding.shape = read_u32_list(shape);
      binding.slices.resize(slices.size());
      for (capnp::uint j = 0; j < slices.size(); ++j) {
        auto s = slices[j];
        binding.slices[j] = RegionSlice{.tile = s.getTile(),
                                        .tile_address = s.getTileAddress(),
                                        .file_offset = s.getFileOffset(),
                                        .size = s.getSize()};
      }
      bindings[i] = std::move(binding);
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

template <ReadPass Pass>
Result<HostExchange> read_host_exchange(wire::HostExchange::Reader in) {
  HostExchange exchange;
  auto pages = in.getPages();
  auto attach_order = in.getAttachOrder();
  auto calls = in.getCalls();
  if constexpr (building(Pass)) {
    exchange.startup_mark = in.getStartupMark();
    exchange.command_page = in.getCommandPage();
    exchange.command_offset = in.getCommandOffset();
    exchange.pages.resize(pages.size());
    for (capnp::uint i = 0; i < pages.size(); ++i) {
      exchange.pages[i] = HostPage{.index = pages[i].getIndex(), .size = pages[i].getSize()};
    }
    exchange.attach_order = read_u32_list(attach_order);
    exchange.calls.resize(calls.size());
  }
  for (capnp::uint i = 0; i < calls.size(); ++i) {
    auto c = calls[i];
    std::string name;
    ZEB_TRY_ASSIGN_FIELD(name, read_text<Pass>(c.getName()), fmt::format("calls[{}].name", i));
    auto inputs = c.getInputs();
    auto outputs = c.getOutputs();
    auto input_batch_ends = c.getInputBatchEnds();
    auto output_batch_ends = c.getOutputBatchEnds();
    if constexpr (building(Pass)) {
      HostCall& call = exchange.calls[i];
      call.name = std::move(name);
      call.command = c.getCommand();
      call.phases = c.getPhases();
      call.invocations = c.getInvocations();
      call.inputs = read_host_slices(inputs);
      call.outputs = read_host_slices(outputs);
      call.input_batch_ends = read_u32_list(input_batch_ends);
      call.output_batch_ends = read_u32_list(output_batch_ends);
    }
  }
  return exchange;
}

template <ReadPass Pass>
Result<std::vector<TileProfilePlan>> read_profile_tiles(capnp::List<wire::TileProfilePlan>::Reader list) {
  std::vector<TileProfilePlan> plans(building(Pass) ? list.size() : 0);
  for (capnp::uint i = 0; i < list.size(); ++i) {
    auto in = list[i];
    auto steps = in.getSteps();
    if constexpr (building(Pass)) {
      plans[i].physical_tile = in.getPhysicalTile();
      plans[i].steps.resize(steps.size());
    }
    for (capnp::uint j = 0; j < steps.size(); ++j) {
      ProfileStep step;
      ZEB_TRY_ASSIGN_FIELD(step, internal::read_step<Pass>(steps[j], internal::unknown_plan_step_kind),
                           fmt::format("[{}].steps[{}]", i, j));
      if constexpr (building(Pass)) plans[i].steps[j] = std::move(step);
    }
  }
  return plans;
}

template <ReadPass Pass>
Result<Application> convert(wire::Application::Reader root) {
  const auto incompatible = [] { return invalid("incompatible package header"); };
  if (root.getSchemaVersion() != format::schema_version) return incompatible();
  if (auto target = internal::decode_text(root.getTarget()); !target) {
    internal::prefix_field(target.error(), "target");
    return std::unexpected(std::move(target.error()));
  } else if (*target != format::target) {
    return incompatible();
  }
  if (root.getTileMemoryBase() != format::tile_memory_base) return incompatible();
  if (root.getTileMemorySize() != format::tile_memory_size) return incompatible();

  Application app;
  ZEB_TRY_ASSIGN_FIELD(app.compiler_version, read_text<Pass>(root.getCompilerVersion()), "compiler_version");
  ZEB_TRY_ASSIGN(app.tiles, read_tiles<Pass>(root.getTiles()));
  ZEB_TRY_ASSIGN_FIELD(app.inputs, read_bindings<Pass>(root.getInputs()), "inputs");
  ZEB_TRY_ASSIGN_FIELD(app.outputs, read_bindings<Pass>(root.getOutputs()), "outputs");
  ZEB_TRY_ASSIGN_FIELD(app.weights, read_bindings<Pass>(root.getWeights()), "weights");
  ZEB_TRY_ASSIGN_FIELD(app.host_exchange, read_host_exchange<Pass>(root.getHostExchange()), "host_exchange");
  auto entry_points = root.getEntryPoints();
  if constexpr (building(Pass)) app.entry_points.resize(entry_points.size());
  for (capnp::uint i = 0; i < entry_points.size(); ++i) {
    auto e = entry_points[i];
    std::string name;
    ZEB_TRY_ASSIGN_FIELD(name, read_text<Pass>(e.getName()), fmt::format("entry_points[{}].name", i));
    if constexpr (building(Pass)) {
      app.entry_points[i] = EntryPoint{std::move(name), e.getCommand(), e.getExternalSyncs()};
    }
  }
  auto config_writes = root.getDeviceConfigWrites();
  if constexpr (building(Pass)) {
    app.device_config_writes.resize(config_writes.size());
    for (capnp::uint i = 0; i < config_writes.size(); ++i) {
      app.device_config_writes[i] =
          DeviceConfigWrite{.offset = config_writes[i].getOffset(), .value = config_writes[i].getValue()};
    }
  }
  ZEB_TRY_ASSIGN_FIELD(app.profile_tiles, read_profile_tiles<Pass>(root.getProfileTiles()), "profile_tiles");
  return app;
}

Result<Application> read_framed(Result<internal::MessageWords> message) {
  if (!message) return std::unexpected(std::move(message.error()));
  auto app = internal::read_root<wire::Application>(*message, convert<ReadPass::Build>);
  if (!app) return app;
  if (auto valid = app->validate(); !valid) return std::unexpected(std::move(valid.error()));
  logger()->info("application package read tiles={} compiler={}", static_cast<std::uint64_t>(app->tiles.size()),
                 internal::escape_controls(app->compiler_version));
  return app;
}

}  // namespace

namespace internal {

Result<Application> convert_application(wire::Application::Reader root) { return convert<ReadPass::Build>(root); }

Result<void> check_application(wire::Application::Reader root) {
  if (auto checked = convert<ReadPass::Check>(root); !checked) return std::unexpected(std::move(checked.error()));
  return {};
}

}  // namespace internal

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
