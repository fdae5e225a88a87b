/*
 * Makes packages and reports as writers with another schema would, to test reading across
 * versions. The newer ones start from bytes our library wrote: read_as views them under a newer
 * schema, setRoot copies them into a builder, and fields our schema lacks are set there before
 * framing. The older package is built directly from its own schema, without the library's writer.
 */
#include "support/evolution.hpp"

#include <capnp/message.h>
#include <capnp/serialize.h>

#include "evolution.capnp.h"
#include "support/builders.hpp"
#include "support/raw_message.hpp"

namespace zeb::test {
namespace {

namespace ev = evolution;

// The returned reader points into both `bytes` and the message reader that `keep` owns, so both
// must outlive it. The callers hold them as locals until setRoot has made its deep copy.
template <class Root>
typename Root::Reader read_as(const std::vector<std::uint8_t>& bytes,
                              std::unique_ptr<capnp::FlatArrayMessageReader>& keep) {
  keep = std::make_unique<capnp::FlatArrayMessageReader>(kj::ArrayPtr<const capnp::word>(
      reinterpret_cast<const capnp::word*>(bytes.data()), bytes.size() / sizeof(capnp::word)));
  return keep->getRoot<Root>();
}

}  // namespace

std::vector<std::uint8_t> newer_package(const package::Application& app, bool unknown_values) {
  const auto ours = package_bytes(app);
  std::unique_ptr<capnp::FlatArrayMessageReader> keep;
  capnp::MallocMessageBuilder message;
  message.setRoot(read_as<ev::NewerApplication>(ours, keep));  // our fields, in the newer layout
  auto root = message.getRoot<ev::NewerApplication>();
  // Without the unknown values the root still takes the newer layout, since getRoot above widens
  // it. With them, the application needs a first tile that has a segment.
  if (unknown_values) {
    root.setBuildId("build 42");
    root.getTiles()[0].getSegments()[0].setAlignment(64);
  }
  return framed(message);
}

std::vector<std::uint8_t> newer_report(const package::ProfileReport& report) {
  const auto ours = report_bytes(report);
  std::unique_ptr<capnp::FlatArrayMessageReader> keep;
  capnp::MallocMessageBuilder message;
  message.setRoot(read_as<ev::NewerProfile>(ours, keep));
  message.getRoot<ev::NewerProfile>().setRunId("run 7");
  return framed(message);
}

std::vector<std::uint8_t> newer_report_tiles(const package::ProfileReport& report,
                                             const std::vector<std::size_t>& noted) {
  const auto ours = report_bytes(report);
  std::unique_ptr<capnp::FlatArrayMessageReader> keep;
  capnp::MallocMessageBuilder message;
  message.setRoot(read_as<ev::NewerTiledProfile>(ours, keep));
  // Elements of a struct list share one size, so this widens every tile, and those not in `noted`
  // just have a null note. Each index must name an existing tile.
  auto tiles = message.getRoot<ev::NewerTiledProfile>().getTiles();
  for (const std::size_t tile : noted) tiles[static_cast<capnp::uint>(tile)].setNote("newer");
  return framed(message);
}

std::vector<std::uint8_t> newer_report_step(const package::ProfileReport& report, std::size_t tile, std::size_t sample,
                                            bool in_metadata) {
  const auto ours = report_bytes(report);
  std::unique_ptr<capnp::FlatArrayMessageReader> keep;
  capnp::MallocMessageBuilder message;
  message.setRoot(read_as<ev::NewerStepProfile>(ours, keep));
  // Only the one step (and its entries) is widened: a builder widens what
  // it is asked for, not its neighbours.
  auto step = message.getRoot<ev::NewerStepProfile>()
                  .getTiles()[static_cast<capnp::uint>(tile)]
                  .getSamples()[static_cast<capnp::uint>(sample)]
                  .getStep();
  // getStep has already widened the step, so here its source stays unset and only the first entry
  // gets a unit. The step must have a metadata entry.
  if (in_metadata) {
    step.getMetadata()[0].setUnit("ns");
  } else {
    step.setSource("k.c:12");
  }
  return framed(message);
}

std::vector<std::uint8_t> older_package() {
  capnp::MallocMessageBuilder message;
  // Fields not set below read as their schema defaults. The segment has 4 bytes of data for 8 of
  // memory.
  auto root = message.initRoot<ev::OlderApplication>();
  root.setSchemaVersion(3);
  root.setCompilerVersion("zebcc 0.9");
  root.setTarget("zeb40");
  root.setTileMemoryBase(0x4c000);
  root.setTileMemorySize(0x9c000);
  auto segment = root.initTiles(1)[0].initSegments(1)[0];
  segment.setAddress(0x4c000);
  segment.setMemorySize(8);
  const std::uint8_t data[] = {1, 2, 3, 4};
  segment.setData(kj::arrayPtr(data, sizeof data));
  auto exchange = root.initHostExchange();
  auto page = exchange.initPages(1)[0];
  page.setIndex(0);
  page.setSize(64);
  auto call = exchange.initCalls(1)[0];
  call.setName("call0");
  call.setCommand(5);
  return framed(message);
}

}  // namespace zeb::test
