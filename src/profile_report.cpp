// ProfileReport::write and ProfileReport::read: pure conversions between the
// records and one message of the profile schema. No validation, no logging.
#include <zeb/package/profile_report.hpp>

#include <istream>
#include <ostream>

#include <capnp/message.h>
#include <fmt/format.h>

#include <zeb/package/format.hpp>

#include "internal/message_io.hpp"
#include "internal/step_kind.hpp"
#include "internal/try.hpp"
#include "internal/wire_text.hpp"
#include "profile.capnp.h"

namespace zeb::package {
namespace {

using internal::decode_text;
using internal::list_size;
using internal::to_wire_text;

void write_step(wire::ProfileStep::Builder out, const ProfileStep& step) {
  out.setLocalIndex(step.local_index);
  out.setPhase(step.phase);
  out.setEpoch(step.epoch);
  out.setOperation(to_wire_text(step.operation));
  out.setKind(static_cast<wire::StepKind>(step.kind));
  out.setKernel(to_wire_text(step.kernel));
  auto metadata = out.initMetadata(list_size(step.metadata.size()));
  for (capnp::uint i = 0; i < metadata.size(); ++i) {
    metadata[i].setName(to_wire_text(step.metadata[i].name));
    metadata[i].setValue(to_wire_text(step.metadata[i].value));
  }
}

template <class Sink>
Result<void> write_report(const ProfileReport& report, Sink&& sink) {
  for (const TileProfile& tile : report.tiles) {
    const auto unknown =
        internal::first_unknown_kind(tile.samples, [](const CycleSample& sample) { return sample.step.kind; });
    if (unknown) return std::unexpected(internal::unknown_report_step_kind(*unknown));
  }
  return internal::catching_capnp([&]() -> Result<void> {
    internal::MessageBuilder message;
    auto root = message.initRoot<wire::Profile>();
    root.setSchemaVersion(format::profile_schema_version);
    root.setClockHz(report.clock_hz);
    auto tiles = root.initTiles(list_size(report.tiles.size()));
    for (capnp::uint i = 0; i < tiles.size(); ++i) {
      const TileProfile& tile = report.tiles[i];
      tiles[i].setPhysicalTile(tile.physical_tile);
      auto samples = tiles[i].initSamples(list_size(tile.samples.size()));
      for (capnp::uint j = 0; j < samples.size(); ++j) {
        const CycleSample& sample = tile.samples[j];
        samples[j].setStartCycle(sample.start_cycle);
        samples[j].setEndCycle(sample.end_cycle);
        write_step(samples[j].initStep(), sample.step);
      }
    }
    return internal::write_message(message, sink);
  });
}

Result<CycleSample> read_sample(wire::CycleSample::Reader in) {
  CycleSample sample;
  auto s = in.getStep();
  ProfileStep& step = sample.step;
  step.local_index = s.getLocalIndex();
  step.phase = s.getPhase();
  step.epoch = s.getEpoch();
  ZEB_TRY_ASSIGN(step.operation, decode_text(s.getOperation()));
  const auto kind = static_cast<std::uint16_t>(s.getKind());
  if (!internal::is_step_kind(kind)) return std::unexpected(internal::unknown_report_step_kind(kind));
  step.kind = static_cast<ProfileStepKind>(kind);
  ZEB_TRY_ASSIGN(step.kernel, decode_text(s.getKernel()));
  auto metadata = s.getMetadata();
  step.metadata.resize(metadata.size());
  for (capnp::uint i = 0; i < metadata.size(); ++i) {
    auto m = metadata[i];
    ZEB_TRY_ASSIGN(step.metadata[i].name, decode_text(m.getName()));
    ZEB_TRY_ASSIGN(step.metadata[i].value, decode_text(m.getValue()));
  }
  sample.start_cycle = in.getStartCycle();
  sample.end_cycle = in.getEndCycle();
  return sample;
}

Result<ProfileReport> convert(wire::Profile::Reader root) {
  const std::uint32_t version = root.getSchemaVersion();
  if (version < format::oldest_profile_schema_version || version > format::profile_schema_version) {
    return invalid(fmt::format("unsupported profile schema version {}", version));
  }
  ProfileReport report;
  auto tiles = root.getTiles();
  report.tiles.resize(tiles.size());
  for (capnp::uint i = 0; i < tiles.size(); ++i) {
    auto in = tiles[i];
    TileProfile& tile = report.tiles[i];
    auto samples = in.getSamples();
    tile.samples.resize(samples.size());
    for (capnp::uint j = 0; j < samples.size(); ++j) {
      ZEB_TRY_ASSIGN(tile.samples[j], read_sample(samples[j]));
    }
    tile.physical_tile = in.getPhysicalTile();
  }
  report.clock_hz = root.getClockHz();
  return report;
}

Result<ProfileReport> read_framed(Result<internal::MessageWords> message) {
  if (!message) return std::unexpected(std::move(message.error()));
  return internal::read_root<wire::Profile>(*message, convert);
}

}  // namespace

Result<void> ProfileReport::write(std::vector<std::uint8_t>& out) const { return write_report(*this, out); }

Result<void> ProfileReport::write(std::ostream& out) const { return write_report(*this, out); }

Result<void> ProfileReport::write_file(const std::filesystem::path& path) const { return write_report(*this, path); }

Result<ProfileReport> ProfileReport::read(std::span<const std::uint8_t> bytes) {
  return read_framed(internal::frame_message(bytes));
}

Result<ProfileReport> ProfileReport::read(std::istream& in) { return read_framed(internal::frame_message(in)); }

Result<ProfileReport> ProfileReport::read_file(const std::filesystem::path& path) {
  return internal::read_file_with(
      path, [](std::span<const std::uint8_t> bytes) { return ProfileReport::read(bytes); },
      [](std::istream& in) { return ProfileReport::read(in); });
}

}  // namespace zeb::package
