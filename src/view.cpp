// ApplicationView and ProfileReportView: a message checked once at opening,
// then read through a second message reader with no traversal limit.
//
// The opening walk runs under the same traversal allowance as a read and
// touches every pointer a read touches, so a message that opens is one whose
// every field can be reached within that allowance. Later walks of the same
// fields cost no more than that walk did, so they need no limit of their
// own: a big view never runs out of allowance however often it is read.
#include <zeb/package/view.hpp>

#include <optional>

#include <capnp/serialize.h>

#include "application.capnp.h"
#include "internal/application_reader.hpp"
#include "internal/input_file.hpp"
#include "internal/message_io.hpp"
#include "internal/report_reader.hpp"
#include "internal/tile_image_rules.hpp"
#include "internal/validation_rules.hpp"
#include "profile.capnp.h"

namespace zeb::package {
namespace internal {

struct ViewState {
  std::optional<InputFile> file;    // the mapping of a file view
  std::vector<std::uint8_t> owned;  // the bytes of a pipe
  std::optional<MessageWords> words;
  std::unique_ptr<capnp::FlatArrayMessageReader> reader;
  capnp::AnyStruct::Reader root;
};

namespace {

std::string_view text_of(capnp::Text::Reader text) { return {text.begin(), text.size()}; }

template <class T>
ListView<T> list_of(capnp::AnyList::Reader list) {
  return ListView<T>(list);
}

// The parts of an application view under the records' names, for the
// validation rules.
struct ApplicationParts {
  ListView<TileRef> tiles;
  ListView<BindingRef> inputs;
  ListView<BindingRef> outputs;
  ListView<BindingRef> weights;
  HostExchangeRef host_exchange;
  ListView<DeviceConfigWrite> device_config_writes;
  ListView<TileProfilePlanRef> profile_tiles;
};

// Frames the message in `state`'s bytes, runs `check` on its root under the
// read's traversal allowance, keeps an unlimited reader, then runs `validate`.
template <class Root, class Check, class Validate>
Result<std::shared_ptr<const ViewState>> open_state(std::shared_ptr<ViewState> state,
                                                    std::span<const std::uint8_t> bytes, Check&& check,
                                                    Validate&& validate) {
  auto words = frame_message(bytes);
  if (!words) return std::unexpected(std::move(words.error()));
  state->words.emplace(std::move(*words));
  const auto message = state->words->words();
  const kj::ArrayPtr<const capnp::word> array(message.data(), message.size());
  return catching_capnp([&]() -> Result<std::shared_ptr<const ViewState>> {
    {
      capnp::FlatArrayMessageReader bounded(array, bounded_reader_options(message.size()));
      if (auto checked = check(bounded.getRoot<Root>()); !checked) return std::unexpected(std::move(checked.error()));
    }
    state->reader = std::make_unique<capnp::FlatArrayMessageReader>(array, capnp_reader_options());
    state->root = state->reader->getRoot<capnp::AnyStruct>();
    if (auto valid = validate(state->root.as<Root>()); !valid) return std::unexpected(std::move(valid.error()));
    return std::shared_ptr<const ViewState>(std::move(state));
  });
}

// A file view's state: the mapping of a regular file, or a pipe read whole.
Result<std::shared_ptr<ViewState>> file_state(const std::filesystem::path& path, std::span<const std::uint8_t>& bytes) {
  auto file = InputFile::open(path, /*populate=*/false);
  if (!file) return std::unexpected(std::move(file.error()));
  auto state = std::make_shared<ViewState>();
  if (file->is_mapped()) {
    bytes = file->bytes();
  } else {
    auto read = catching_capnp([&] { return file->read_remaining(); });
    if (!read) return std::unexpected(std::move(read.error()));
    state->owned = std::move(*read);
    bytes = state->owned;
  }
  state->file.emplace(std::move(*file));
  return state;
}

ProfileStepRef step_ref(wire::ProfileStepPlan::Reader s) {
  return ProfileStepRef{.local_index = s.getLocalIndex(),
                        .phase = s.getPhase(),
                        .epoch = s.getEpoch(),
                        .operation = text_of(s.getOperation()),
                        .kind = static_cast<ProfileStepKind>(s.getKind()),
                        .kernel = text_of(s.getKernel()),
                        .metadata = list_of<ProfileMetadataRef>(s.getMetadata())};
}

}  // namespace
}  // namespace internal

using internal::list_of;
using internal::text_of;

// Elements, made on access.
template <>
std::uint32_t ListView<std::uint32_t>::operator[](std::size_t i) const {
  return list_.as<capnp::List<std::uint32_t>>()[static_cast<capnp::uint>(i)];
}

template <>
SegmentRef ListView<SegmentRef>::operator[](std::size_t i) const {
  auto s = list_.as<capnp::List<wire::Segment>>()[static_cast<capnp::uint>(i)];
  auto data = s.getData();
  return SegmentRef{s.getAddress(), s.getMemorySize(), {data.begin(), data.size()}, s.getFlags()};
}

template <>
TileRef ListView<TileRef>::operator[](std::size_t i) const {
  auto t = list_.as<capnp::List<wire::TileImage>>()[static_cast<capnp::uint>(i)];
  return TileRef{t.getPhysicalTile(), t.getEntryPoint(), t.getCommandAddress(), t.getDiagnosticAddress(),
                 list_of<SegmentRef>(t.getSegments())};
}

template <>
RegionSlice ListView<RegionSlice>::operator[](std::size_t i) const {
  auto s = list_.as<capnp::List<wire::RegionSlice>>()[static_cast<capnp::uint>(i)];
  return RegionSlice{s.getTile(), s.getTileAddress(), s.getFileOffset(), s.getSize()};
}

template <>
BindingRef ListView<BindingRef>::operator[](std::size_t i) const {
  auto b = list_.as<capnp::List<wire::Binding>>()[static_cast<capnp::uint>(i)];
  return BindingRef{text_of(b.getName()), text_of(b.getDtype()), list_of<std::uint32_t>(b.getShape()),
                    list_of<RegionSlice>(b.getSlices())};
}

template <>
HostPage ListView<HostPage>::operator[](std::size_t i) const {
  auto p = list_.as<capnp::List<wire::HostPage>>()[static_cast<capnp::uint>(i)];
  return HostPage{p.getIndex(), p.getSize()};
}

template <>
HostSlice ListView<HostSlice>::operator[](std::size_t i) const {
  auto s = list_.as<capnp::List<wire::HostSlice>>()[static_cast<capnp::uint>(i)];
  return HostSlice{s.getPage(), s.getPageOffset(), s.getFileOffset(), s.getSize()};
}

template <>
HostCallRef ListView<HostCallRef>::operator[](std::size_t i) const {
  auto c = list_.as<capnp::List<wire::HostCall>>()[static_cast<capnp::uint>(i)];
  return HostCallRef{text_of(c.getName()),
                     c.getCommand(),
                     c.getPhases(),
                     list_of<HostSlice>(c.getInputs()),
                     list_of<HostSlice>(c.getOutputs()),
                     c.getInvocations(),
                     list_of<std::uint32_t>(c.getInputBatchEnds()),
                     list_of<std::uint32_t>(c.getOutputBatchEnds())};
}

template <>
EntryPointRef ListView<EntryPointRef>::operator[](std::size_t i) const {
  auto e = list_.as<capnp::List<wire::EntryPoint>>()[static_cast<capnp::uint>(i)];
  return EntryPointRef{text_of(e.getName()), e.getCommand(), e.getExternalSyncs()};
}

template <>
DeviceConfigWrite ListView<DeviceConfigWrite>::operator[](std::size_t i) const {
  auto w = list_.as<capnp::List<wire::DeviceConfigWrite>>()[static_cast<capnp::uint>(i)];
  return DeviceConfigWrite{w.getOffset(), w.getValue()};
}

template <>
ProfileMetadataRef ListView<ProfileMetadataRef>::operator[](std::size_t i) const {
  auto m = list_.as<capnp::List<wire::ProfileMetadata>>()[static_cast<capnp::uint>(i)];
  return ProfileMetadataRef{text_of(m.getName()), text_of(m.getValue())};
}

// The plan step and the measured step have the same layout (the kind is a
// 16-bit number in both), so one reading serves both.
template <>
ProfileStepRef ListView<ProfileStepRef>::operator[](std::size_t i) const {
  return internal::step_ref(list_.as<capnp::List<wire::ProfileStepPlan>>()[static_cast<capnp::uint>(i)]);
}

template <>
TileProfilePlanRef ListView<TileProfilePlanRef>::operator[](std::size_t i) const {
  auto p = list_.as<capnp::List<wire::TileProfilePlan>>()[static_cast<capnp::uint>(i)];
  return TileProfilePlanRef{p.getPhysicalTile(), list_of<ProfileStepRef>(p.getSteps())};
}

template <>
CycleSampleRef ListView<CycleSampleRef>::operator[](std::size_t i) const {
  auto s = list_.as<capnp::List<wire::CycleSample>>()[static_cast<capnp::uint>(i)];
  const capnp::AnyStruct::Reader step = s.getStep();
  return CycleSampleRef{internal::step_ref(step.as<wire::ProfileStepPlan>()), s.getStartCycle(), s.getEndCycle()};
}

template <>
TileProfileRef ListView<TileProfileRef>::operator[](std::size_t i) const {
  auto t = list_.as<capnp::List<wire::TileProfile>>()[static_cast<capnp::uint>(i)];
  return TileProfileRef{t.getPhysicalTile(), list_of<CycleSampleRef>(t.getSamples())};
}

// Application views.

namespace {

wire::Application::Reader application_root(const internal::ViewState& state) {
  return state.root.as<wire::Application>();
}

HostExchangeRef exchange_ref(wire::HostExchange::Reader x) {
  return HostExchangeRef{x.getStartupMark(),
                         x.getCommandPage(),
                         x.getCommandOffset(),
                         list_of<HostPage>(x.getPages()),
                         list_of<std::uint32_t>(x.getAttachOrder()),
                         list_of<HostCallRef>(x.getCalls())};
}

Result<void> validate_root(wire::Application::Reader root) {
  const internal::ApplicationParts parts{list_of<TileRef>(root.getTiles()),
                                         list_of<BindingRef>(root.getInputs()),
                                         list_of<BindingRef>(root.getOutputs()),
                                         list_of<BindingRef>(root.getWeights()),
                                         exchange_ref(root.getHostExchange()),
                                         list_of<DeviceConfigWrite>(root.getDeviceConfigWrites()),
                                         list_of<TileProfilePlanRef>(root.getProfileTiles())};
  return internal::validate_application(parts);
}

}  // namespace

Result<ApplicationView> ApplicationView::open_over(std::shared_ptr<internal::ViewState> state,
                                                   std::span<const std::uint8_t> bytes) {
  auto opened = internal::open_state<wire::Application>(std::move(state), bytes, internal::check_application,
                                                        validate_root);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return ApplicationView(std::move(*opened));
}

Result<ApplicationView> ApplicationView::open(std::span<const std::uint8_t> bytes) {
  return open_over(std::make_shared<internal::ViewState>(), bytes);
}

Result<ApplicationView> ApplicationView::open_file(const std::filesystem::path& path) {
  std::span<const std::uint8_t> bytes;
  auto state = internal::file_state(path, bytes);
  if (!state) return std::unexpected(std::move(state.error()));
  return open_over(std::move(*state), bytes);
}

std::string_view ApplicationView::compiler_version() const {
  return text_of(application_root(*state_).getCompilerVersion());
}
ListView<TileRef> ApplicationView::tiles() const { return list_of<TileRef>(application_root(*state_).getTiles()); }
ListView<BindingRef> ApplicationView::inputs() const {
  return list_of<BindingRef>(application_root(*state_).getInputs());
}
ListView<BindingRef> ApplicationView::outputs() const {
  return list_of<BindingRef>(application_root(*state_).getOutputs());
}
ListView<BindingRef> ApplicationView::weights() const {
  return list_of<BindingRef>(application_root(*state_).getWeights());
}
HostExchangeRef ApplicationView::host_exchange() const {
  return exchange_ref(application_root(*state_).getHostExchange());
}
ListView<EntryPointRef> ApplicationView::entry_points() const {
  return list_of<EntryPointRef>(application_root(*state_).getEntryPoints());
}
ListView<DeviceConfigWrite> ApplicationView::device_config_writes() const {
  return list_of<DeviceConfigWrite>(application_root(*state_).getDeviceConfigWrites());
}
ListView<TileProfilePlanRef> ApplicationView::profile_tiles() const {
  return list_of<TileProfilePlanRef>(application_root(*state_).getProfileTiles());
}

Result<Application> ApplicationView::to_records() const {
  return internal::catching_capnp([&] { return internal::convert_application(application_root(*state_)); });
}

Result<std::vector<std::uint8_t>> ApplicationView::tile_image(std::uint32_t physical_tile) const {
  return internal::tile_image(tiles(), physical_tile);
}

Result<std::uint32_t> ApplicationView::tile_load_base(std::uint32_t physical_tile) const {
  return internal::tile_load_base(tiles(), physical_tile);
}

std::uint64_t ApplicationView::message_bytes() const { return state_->words->words().size() * sizeof(capnp::word); }

// Profile report views.

namespace {

wire::Profile::Reader report_root(const internal::ViewState& state) { return state.root.as<wire::Profile>(); }

}  // namespace

Result<ProfileReportView> ProfileReportView::open_over(std::shared_ptr<internal::ViewState> state,
                                                       std::span<const std::uint8_t> bytes) {
  auto opened = internal::open_state<wire::Profile>(std::move(state), bytes, internal::check_report,
                                                    [](wire::Profile::Reader) -> Result<void> { return {}; });
  if (!opened) return std::unexpected(std::move(opened.error()));
  return ProfileReportView(std::move(*opened));
}

Result<ProfileReportView> ProfileReportView::open(std::span<const std::uint8_t> bytes) {
  return open_over(std::make_shared<internal::ViewState>(), bytes);
}

Result<ProfileReportView> ProfileReportView::open_file(const std::filesystem::path& path) {
  std::span<const std::uint8_t> bytes;
  auto state = internal::file_state(path, bytes);
  if (!state) return std::unexpected(std::move(state.error()));
  return open_over(std::move(*state), bytes);
}

std::uint64_t ProfileReportView::clock_hz() const { return report_root(*state_).getClockHz(); }

ListView<TileProfileRef> ProfileReportView::tiles() const {
  return list_of<TileProfileRef>(report_root(*state_).getTiles());
}

Result<ProfileReport> ProfileReportView::to_records() const {
  return internal::catching_capnp([&] { return internal::convert_report(report_root(*state_)); });
}

std::uint64_t ProfileReportView::message_bytes() const { return state_->words->words().size() * sizeof(capnp::word); }

}  // namespace zeb::package
