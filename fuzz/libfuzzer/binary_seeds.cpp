#include <cstring>
#include <functional>
#include <string>

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>

#include <zeb/package.hpp>
#include <zeb/package/format.hpp>

#include "application.capnp.h"
#include "fixtures.hpp"
#include "internal/wire_codec.hpp"
#include "profile.capnp.h"
#include "read_oracle.hpp"
#include "seed_cases.hpp"

namespace zeb::fuzz {
namespace {

namespace zp = zeb::package;
namespace zi = zeb::package::internal;
namespace format = zeb::package::format;
using Bytes = std::vector<std::uint8_t>;

Bytes framed(capnp::MessageBuilder& message) {
  const auto words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  return {bytes.begin(), bytes.end()};
}

// The records' own encoding without the writers' checks (validation, UTF-8,
// step kinds), under the header given: what a faulty or foreign writer sends.
Bytes unchecked(const zp::Application& app, const std::string& target = std::string(format::target)) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<zp::wire::Application>();
  root.setSchemaVersion(format::schema_version);
  zi::write_record(root, app);
  root.setTarget(capnp::Text::Reader(target.data(), target.size()));
  root.setTileMemoryBase(format::tile_memory_base);
  root.setTileMemorySize(format::tile_memory_size);
  return framed(message);
}

Bytes unchecked(const zp::ProfileReport& report, std::uint32_t version = format::profile_schema_version) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<zp::wire::Profile>();
  root.setSchemaVersion(version);
  zi::write_record(root, report);
  return framed(message);
}

Bytes written(const auto& record) {
  Bytes bytes;
  if (!record.write(bytes)) return {};
  return bytes;
}

// The package with a valid host exchange, changed by `edit`.
zp::Application package_with(const std::function<void(zp::Application&)>& edit) {
  zp::Application app = zeb::testing::round_trip_application();
  edit(app);
  return app;
}

zp::ProfileReport report_with(const std::function<void(zp::ProfileReport&)>& edit) {
  zp::ProfileReport report = zeb::testing::full_report();
  edit(report);
  return report;
}

// Texts: every width of UTF-8 sequence with the bounds of its second byte
// (read), then a bad lead byte, a sequence cut by the end and a bad
// continuation byte (refused, each at another depth of the records).
const std::string every_width = "a\xc3\xa9\xe2\x82\xac\xe0\xa0\x80\xed\x9f\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf";
const std::string bad_lead = "a\xff";
const std::string cut_short = "a\xe2\x82";
const std::string bad_continuation = "a\xe2\x28\xa1";

std::vector<Bytes> package_cases() {
  std::vector<Bytes> cases = {
      // What identify() names without a message: JSON text, and blanks.
      {'{', '}'},
      {' ', '\n', '\t'},
      // A report handed to the package readers; the root behind a two-word
      // landing pad.
      written(zeb::testing::full_report()),
      zeb::testing::root_behind_two_word_pad(written(zeb::testing::round_trip_application())),
      // The header: another target, a target that is not UTF-8.
      unchecked(zp::sample(), "zeb41"),
      unchecked(zp::sample(), bad_lead),
      // Texts of every width (read), then each fault, each deeper in the
      // records; a step kind past the four.
      unchecked(package_with([](zp::Application& app) { app.compiler_version = every_width; })),
      unchecked(package_with([](zp::Application& app) { app.compiler_version = bad_lead; })),
      unchecked(package_with([](zp::Application& app) { app.inputs = {{.name = cut_short}}; })),
      unchecked(package_with([](zp::Application& app) { app.entry_points = {{.name = bad_continuation}}; })),
      unchecked(package_with([](zp::Application& app) {
        app.profile_tiles = {{.physical_tile = 0, .steps = {{.kind = static_cast<zp::ProfileStepKind>(9)}}}};
      })),
  };
  // Each rule of validation broken in turn, the rules checked before it kept.
  const std::vector<std::function<void(zp::Application&)>> broken_rules = {
      [](zp::Application& app) { app.device_config_writes[0].offset += 1; },
      [](zp::Application& app) { app.tiles.push_back(app.tiles[0]); },
      [](zp::Application& app) {
        app.tiles[0].segments[0].address = 0xfffffff0;
        app.tiles[0].segments[0].memory_size = 0x100;
      },
      [](zp::Application& app) { app.tiles[0].segments[0].data.resize(app.tiles[0].segments[0].memory_size + 1); },
      [](zp::Application& app) {
        auto second = app.tiles[0].segments[0];
        second.address += 1;
        app.tiles[0].segments.push_back(second);
      },
      [](zp::Application& app) { app.inputs = {{.name = ""}}; },
      [](zp::Application& app) { app.inputs = {{.name = "a", .slices = {{.size = std::uint64_t{1} << 32}}}}; },
      [](zp::Application& app) {
        app.inputs = {{.name = "a", .slices = {{.tile_address = 0xfffffff0, .size = 0x100}}}};
      },
      [](zp::Application& app) {
        app.inputs = {{.name = "a", .slices = {{.tile = 9, .tile_address = format::tile_memory_base}}}};
      },
      [](zp::Application& app) { app.host_exchange.command_page = 7; },
      [](zp::Application& app) { app.host_exchange.calls[0].input_batch_ends = {3}; },
      [](zp::Application& app) { app.host_exchange.calls[0].input_batch_ends = {1}; },
      [](zp::Application& app) { app.host_exchange.calls[0].output_batch_ends = {}; },
      [](zp::Application& app) { app.host_exchange.calls[0].inputs[0].page_offset = 0x2000; },
  };
  for (const auto& rule : broken_rules) cases.push_back(unchecked(package_with(rule)));
  return cases;
}

// A report whose one sample's step is a far pointer to a landing pad past
// the end of its segment: the header is sound, the step is not.
Bytes step_pad_past_its_segment() {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<zp::wire::Profile>();
  root.setSchemaVersion(format::profile_schema_version);
  auto sample = root.initTiles(1)[0].initSamples(1)[0];
  // The step is the sample's first pointer, right after its data.
  auto data = capnp::AnyStruct::Builder(kj::cp(sample)).getDataSection();
  const std::uint64_t far = 2 | (std::uint64_t{1000} << 3);  // segment 0, word 1000
  std::memcpy(data.end(), &far, sizeof far);
  return framed(message);
}

// A root with a version and no pointers, as an older writer's empty report.
Bytes root_without_pointers() {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<capnp::AnyPointer>().initAsAnyStruct(1, 0);
  const std::uint32_t version = format::profile_schema_version;
  std::memcpy(root.getDataSection().begin(), &version, sizeof version);
  return framed(message);
}

std::vector<Bytes> report_cases() {
  return {
      // A package handed to the report readers; the root behind a two-word
      // landing pad; a version past the newest.
      written(zp::sample()),
      zeb::testing::root_behind_two_word_pad(written(zeb::testing::full_report())),
      unchecked(zeb::testing::full_report(), format::profile_schema_version + 1),
      root_without_pointers(),
      step_pad_past_its_segment(),
      // Steps with null texts and lists.
      [] {
        capnp::MallocMessageBuilder message;
        auto root = message.initRoot<zp::wire::Profile>();
        root.setSchemaVersion(format::profile_schema_version);
        root.initTiles(1)[0].initSamples(2)[1].initStep().setKind(zp::wire::StepKind::COMPUTE);
        return framed(message);
      }(),
      // A step kind past the four; texts of every width, then faults.
      unchecked(report_with([](zp::ProfileReport& report) {
        report.tiles[0].samples[1].step.kind = static_cast<zp::ProfileStepKind>(9);
      })),
      unchecked(
          report_with([](zp::ProfileReport& report) { report.tiles[0].samples[0].step.operation = every_width; })),
      unchecked(report_with([](zp::ProfileReport& report) { report.tiles[1].samples[2].step.kernel = bad_lead; })),
      unchecked(report_with(
          [](zp::ProfileReport& report) { report.tiles[0].samples[3].step.metadata[0].value = cut_short; })),
  };
}

}  // namespace

std::vector<std::vector<std::uint8_t>> binary_seed_cases(bool report) {
  return report ? report_cases() : package_cases();
}

}  // namespace zeb::fuzz
