// ApplicationView and ProfileReportView: a message checked once at opening,
// then read through a second message reader with no traversal limit.
//
// The opening walk runs under the same traversal allowance as a read and
// touches every pointer a read touches, so a message that opens is one whose
// every field can be reached within that allowance. Later walks of the same
// fields cost no more than that walk did, so they need no limit of their
// own: a big view never runs out of allowance however often it is read.
#include <zeb/package/view.hpp>
#include <zeb/package/raw.hpp>
#include <zeb/package/logging.hpp>

#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>

#include <capnp/any.h>
#include <capnp/serialize.h>
#include <fmt/format.h>

#include "application.capnp.h"
#include "internal/application_reader.hpp"
#include <zeb/package/input_file.hpp>
#include "internal/message_io.hpp"
#include <zeb/package/fields.hpp>
#include "internal/report_reader.hpp"
#include "internal/tile_image_rules.hpp"
#include "internal/parallel_check.hpp"
#include "internal/unknown_fields.hpp"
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
  // The first failure of an accessor on bytes that changed after opening.
  mutable std::optional<PackageError> fault;
  // A report's opening check saw every struct below its root, none larger
  // than this version's schema: no newer writer's fields lie there.
  bool report_tiles_fit_schema = false;

  void release_pages() const {
    if (file) file->release_pages();
  }
  void release_pages_before(const void* address) const {
    if (file) file->release_pages_before(address);
  }

  Result<void> intact() const {
    if (file && file->is_mapped() && file->shrunk()) return std::unexpected(file->changed_error());
    if (fault) return std::unexpected(*fault);
    return {};
  }

  // Runs an accessor: bytes that no longer form the checked message make the
  // message layer throw, which is recorded and answered with an empty value.
  template <class T, class Make>
  [[gnu::always_inline]] T guarded(Make&& make) const {
    try {
      return make();
    } catch (kj::Exception& e) {
      if (!fault) fault = capnp_error(std::move(e));
    } catch (const std::bad_alloc&) {
      throw;  // not a change of the bytes: the caller's to answer for
    } catch (...) {
      if (!fault) fault = stream_error();
    }
    return T{};
  }
};

namespace {

std::string_view text_of(capnp::Text::Reader text) { return {text.begin(), text.size()}; }

// A ListView keeps the message layer's list reader as opaque bytes, so that
// the public header needs none of that layer.
static_assert(std::is_trivially_copyable_v<capnp::AnyList::Reader>);
static_assert(sizeof(capnp::AnyList::Reader) <= sizeof(WireList::bytes));
static_assert(alignof(capnp::AnyList::Reader) <= alignof(WireList));

capnp::AnyList::Reader reader_of(const WireList& list) {
  capnp::AnyList::Reader reader;
  std::memcpy(static_cast<void*>(&reader), list.bytes.data(), sizeof reader);
  return reader;
}

template <class T>
ListView<T> list_of(capnp::AnyList::Reader list, const ViewState* state) {
  WireList wire;
  std::memcpy(wire.bytes.data(), static_cast<const void*>(&list), sizeof list);
  return ListView<T>(wire, list.size(), state);
}

// An answer computed from the view's bytes, unless they changed meanwhile:
// then the change is the answer.
template <class T>
Result<T> intact_result(const ViewState& state, Result<T> result) {
  if (auto intact = state.intact(); !intact) return std::unexpected(std::move(intact.error()));
  return result;
}

// Runs an element maker under the view's fault recording. Lists made while
// a view opens have no state: there the message layer's exception goes on
// to the opening, which reports it as the read would.
template <class T, class Make>
[[gnu::always_inline]] inline T guarded(const ViewState* state, Make&& make) {
  if (state == nullptr) return make();
  return state->guarded<T>(std::forward<Make>(make));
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

// Frames the message in `state`'s bytes, runs `check` on its words (which
// reads them under the read's traversal allowance), keeps an unlimited
// reader, then runs `validate`.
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
    if (auto checked = check(array); !checked) return std::unexpected(std::move(checked.error()));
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

// The schema struct that each element type is read from. The plan step and
// the measured step lay out alike (the kind is a 16-bit number in both), as
// do both formats' metadata entries, so one reading serves both.
template <class Element>
struct WireOf;
template <>
struct WireOf<SegmentRef> : std::type_identity<wire::Segment> {};
template <>
struct WireOf<TileRef> : std::type_identity<wire::TileImage> {};
template <>
struct WireOf<RegionSlice> : std::type_identity<wire::RegionSlice> {};
template <>
struct WireOf<BindingRef> : std::type_identity<wire::Binding> {};
template <>
struct WireOf<HostPage> : std::type_identity<wire::HostPage> {};
template <>
struct WireOf<HostSlice> : std::type_identity<wire::HostSlice> {};
template <>
struct WireOf<HostCallRef> : std::type_identity<wire::HostCall> {};
template <>
struct WireOf<EntryPointRef> : std::type_identity<wire::EntryPoint> {};
template <>
struct WireOf<DeviceConfigWrite> : std::type_identity<wire::DeviceConfigWrite> {};
template <>
struct WireOf<ProfileMetadataRef> : std::type_identity<wire::ProfileMetadata> {};
template <>
struct WireOf<ProfileStepRef> : std::type_identity<wire::ProfileStepPlan> {};
template <>
struct WireOf<TileProfilePlanRef> : std::type_identity<wire::TileProfilePlan> {};
template <>
struct WireOf<CycleSampleRef> : std::type_identity<wire::CycleSample> {};
template <>
struct WireOf<TileProfileRef> : std::type_identity<wire::TileProfile> {};

template <class Element, class Wire>
Element make_element(Wire in, const ViewState* state);

// One member of an element from its wire value: numbers as they are, text
// and bytes as views into the message, lists and structs made in turn.
template <class T, class Value>
[[gnu::always_inline]] inline void assign(T& slot, Value value, const ViewState* state) {
  if constexpr (std::is_same_v<T, std::string_view>) {
    slot = text_of(value);
  } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
    slot = {value.begin(), value.size()};
  } else if constexpr (is_list_view<T>) {
    slot = list_of<typename T::value_type>(value, state);
  } else if constexpr (fields::HasShape<T>) {
    slot = make_element<T>(value, state);
  } else if constexpr (std::is_same_v<T, ProfileStepKind>) {
    slot = static_cast<ProfileStepKind>(static_cast<std::uint16_t>(value));
  } else {
    static_assert(std::is_arithmetic_v<T>, "a view member of a kind the views do not know");
    slot = value;
  }
}

// An element, every member from the field of the same name.
template <class Element, class Wire>
[[gnu::always_inline]] inline Element make_element(Wire in, const ViewState* state) {
  Element out;
  std::apply([&](const auto&... field) { (assign(field.get(out), field.wire_get(in), state), ...); },
             fields::Shape<Element>::fields);
  return out;
}

}  // namespace
}  // namespace internal

using internal::guarded;
using internal::list_of;
using internal::reader_of;
using internal::text_of;

// Elements, made on access.
template <class Element>
Element ListView<Element>::element(std::size_t i) const {
  return guarded<Element>(state_, [&] {
    auto list = reader_of(list_);
    if constexpr (std::is_arithmetic_v<Element>) {
      return Element{list.as<capnp::List<Element>>()[static_cast<capnp::uint>(i)]};
    } else {
      using Wire = typename internal::WireOf<Element>::type;
      return internal::make_element<Element>(list.as<capnp::List<Wire>>()[static_cast<capnp::uint>(i)], state_);
    }
  });
}

template class ListView<std::uint32_t>;
template class ListView<SegmentRef>;
template class ListView<TileRef>;
template class ListView<RegionSlice>;
template class ListView<BindingRef>;
template class ListView<HostPage>;
template class ListView<HostSlice>;
template class ListView<HostCallRef>;
template class ListView<EntryPointRef>;
template class ListView<DeviceConfigWrite>;
template class ListView<ProfileMetadataRef>;
template class ListView<ProfileStepRef>;
template class ListView<TileProfilePlanRef>;
template class ListView<CycleSampleRef>;
template class ListView<TileProfileRef>;

// Application views.

namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Opens a view of `what` (open_state's checks, then `make` from the state),
// logging what it opened (size, tiles, the time its checks took) or why not.
template <class Root, class Check, class Validate, class Make>
auto logged_open(std::string_view what, std::shared_ptr<internal::ViewState> state, std::span<const std::uint8_t> bytes,
                 Check&& check, Validate&& validate, Make&& make)
    -> Result<decltype(make(std::shared_ptr<const internal::ViewState>{}))> {
  const auto started = std::chrono::steady_clock::now();
  auto opened =
      internal::open_state<Root>(std::move(state), bytes, std::forward<Check>(check), std::forward<Validate>(validate));
  if (!opened) {
    logger()->info("{} view refused: {}", what, opened.error().message());
    return std::unexpected(std::move(opened.error()));
  }
  auto view = make(std::move(*opened));
  logger()->info("{} view opened and checked bytes={} tiles={} ms={:.3f}", what, view.message_bytes(),
                 static_cast<std::uint64_t>(view.tiles().size()), milliseconds_since(started));
  return view;
}

wire::Application::Reader application_root(const internal::ViewState& state) {
  return state.root.as<wire::Application>();
}

HostExchangeRef exchange_ref(wire::HostExchange::Reader x, const internal::ViewState* state) {
  return internal::make_element<HostExchangeRef>(x, state);
}

Result<void> validate_root(wire::Application::Reader root) {
  const internal::ApplicationParts parts{list_of<TileRef>(root.getTiles(), nullptr),
                                         list_of<BindingRef>(root.getInputs(), nullptr),
                                         list_of<BindingRef>(root.getOutputs(), nullptr),
                                         list_of<BindingRef>(root.getWeights(), nullptr),
                                         exchange_ref(root.getHostExchange(), nullptr),
                                         list_of<DeviceConfigWrite>(root.getDeviceConfigWrites(), nullptr),
                                         list_of<TileProfilePlanRef>(root.getProfileTiles(), nullptr)};
  return internal::validate_application(parts);
}

}  // namespace

Result<ApplicationView> ApplicationView::open_over(std::shared_ptr<internal::ViewState> state,
                                                   std::span<const std::uint8_t> bytes) {
  return logged_open<wire::Application>(
      "application package", std::move(state), bytes,
      [](kj::ArrayPtr<const capnp::word> words) {
        return internal::check_root<wire::Application>(words, internal::check_application);
      },
      validate_root,
      [](std::shared_ptr<const internal::ViewState> opened) { return ApplicationView(std::move(opened)); });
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
  return state_->guarded<std::string_view>(
      [state = state_.get()] { return text_of(application_root(*state).getCompilerVersion()); });
}
ListView<TileRef> ApplicationView::tiles() const {
  return state_->guarded<ListView<TileRef>>(
      [state = state_.get()] { return list_of<TileRef>(application_root(*state).getTiles(), state); });
}
ListView<BindingRef> ApplicationView::inputs() const {
  return state_->guarded<ListView<BindingRef>>(
      [state = state_.get()] { return list_of<BindingRef>(application_root(*state).getInputs(), state); });
}
ListView<BindingRef> ApplicationView::outputs() const {
  return state_->guarded<ListView<BindingRef>>(
      [state = state_.get()] { return list_of<BindingRef>(application_root(*state).getOutputs(), state); });
}
ListView<BindingRef> ApplicationView::weights() const {
  return state_->guarded<ListView<BindingRef>>(
      [state = state_.get()] { return list_of<BindingRef>(application_root(*state).getWeights(), state); });
}
HostExchangeRef ApplicationView::host_exchange() const {
  return state_->guarded<HostExchangeRef>(
      [state = state_.get()] { return exchange_ref(application_root(*state).getHostExchange(), state); });
}
ListView<EntryPointRef> ApplicationView::entry_points() const {
  return state_->guarded<ListView<EntryPointRef>>(
      [state = state_.get()] { return list_of<EntryPointRef>(application_root(*state).getEntryPoints(), state); });
}
ListView<DeviceConfigWrite> ApplicationView::device_config_writes() const {
  return state_->guarded<ListView<DeviceConfigWrite>>([state = state_.get()] {
    return list_of<DeviceConfigWrite>(application_root(*state).getDeviceConfigWrites(), state);
  });
}
ListView<TileProfilePlanRef> ApplicationView::profile_tiles() const {
  return state_->guarded<ListView<TileProfilePlanRef>>([state = state_.get()] {
    return list_of<TileProfilePlanRef>(application_root(*state).getProfileTiles(), state);
  });
}

PackageError detail::index_out_of_range(std::size_t index, std::size_t size) noexcept {
  try {
    return PackageError{
        PackageError::Invalid{fmt::format("list index {} is out of range for {} elements", index, size)}};
  } catch (const std::bad_alloc&) {
    return internal::out_of_memory();
  }
}

Result<Application> ApplicationView::to_records() const {
  return internal::intact_result(
      *state_, internal::catching_capnp([&] { return internal::convert_application(application_root(*state_)); }));
}

Result<std::vector<std::uint8_t>> ApplicationView::tile_image(std::uint32_t physical_tile) const {
  return internal::catching_bad_alloc(
      [&] { return internal::intact_result(*state_, internal::tile_image(tiles(), physical_tile)); });
}

Result<std::uint32_t> ApplicationView::tile_load_base(std::uint32_t physical_tile) const {
  return internal::catching_bad_alloc(
      [&] { return internal::intact_result(*state_, internal::tile_load_base(tiles(), physical_tile)); });
}

Result<void> ApplicationView::intact() const {
  return internal::catching_bad_alloc([&] { return state_->intact(); });  // the error is copied
}

std::optional<std::string> ApplicationView::unknown_fields() const {
  return state_->guarded<std::optional<std::string>>(
      [&] { return internal::find_unknown_fields(state_->root, capnp::Schema::from<wire::Application>()); });
}

void ApplicationView::release_pages() const { state_->release_pages(); }
void ApplicationView::release_pages_before(const void* address) const { state_->release_pages_before(address); }

std::uint64_t ApplicationView::message_bytes() const { return state_->words->words().size() * sizeof(capnp::word); }

// Profile report views.

namespace {

wire::Profile::Reader report_root(const internal::ViewState& state) { return state.root.as<wire::Profile>(); }

}  // namespace

Result<ProfileReportView> ProfileReportView::open_over(std::shared_ptr<internal::ViewState> state,
                                                       std::span<const std::uint8_t> bytes,
                                                       const ReportOpenOptions& options) {
  internal::ViewState* opening = state.get();
  return logged_open<wire::Profile>(
      "profile report", std::move(state), bytes,
      [threads = options.check_threads, opening](kj::ArrayPtr<const capnp::word> words) {
        return internal::check_report_message(words, threads, &opening->report_tiles_fit_schema);
      },
      [](wire::Profile::Reader) -> Result<void> { return {}; },
      [](std::shared_ptr<const internal::ViewState> opened) { return ProfileReportView(std::move(opened)); });
}

Result<ProfileReportView> ProfileReportView::open(std::span<const std::uint8_t> bytes) { return open(bytes, {}); }

Result<ProfileReportView> ProfileReportView::open_file(const std::filesystem::path& path) {
  return open_file(path, {});
}

Result<ProfileReportView> ProfileReportView::open(std::span<const std::uint8_t> bytes,
                                                  const ReportOpenOptions& options) {
  return open_over(std::make_shared<internal::ViewState>(), bytes, options);
}

Result<ProfileReportView> ProfileReportView::open_file(const std::filesystem::path& path,
                                                       const ReportOpenOptions& options) {
  std::span<const std::uint8_t> bytes;
  auto state = internal::file_state(path, bytes);
  if (!state) return std::unexpected(std::move(state.error()));
  return open_over(std::move(*state), bytes, options);
}

std::uint64_t ProfileReportView::clock_hz() const {
  return state_->guarded<std::uint64_t>([state = state_.get()] { return report_root(*state).getClockHz(); });
}

ListView<TileProfileRef> ProfileReportView::tiles() const {
  return state_->guarded<ListView<TileProfileRef>>(
      [state = state_.get()] { return list_of<TileProfileRef>(report_root(*state).getTiles(), state); });
}

void ProfileReportView::release_pages() const { state_->release_pages(); }
void ProfileReportView::release_pages_before(const void* address) const { state_->release_pages_before(address); }

Result<ProfileReport> ProfileReportView::to_records() const {
  return internal::intact_result(
      *state_, internal::catching_capnp([&] { return internal::convert_report(report_root(*state_)); }));
}

Result<void> ProfileReportView::intact() const {
  return internal::catching_bad_alloc([&] { return state_->intact(); });  // the error is copied
}

std::optional<std::string> ProfileReportView::unknown_fields() const {
  return state_->guarded<std::optional<std::string>>([&] {
    const auto words = state_->words->words();
    const auto tiles = capnp::Schema::from<wire::Profile>().getFieldByName("tiles").getProto().getSlot().getOffset();
    return internal::find_unknown_fields(kj::ArrayPtr<const capnp::word>(words.data(), words.size()), state_->root,
                                         capnp::Schema::from<wire::Profile>(), internal::check_threads_for(0),
                                         state_->report_tiles_fit_schema
                                             ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(tiles))
                                             : std::nullopt);
  });
}

std::uint64_t ProfileReportView::message_bytes() const { return state_->words->words().size() * sizeof(capnp::word); }

// The message layer's readers, for <zeb/package/raw.hpp>.

struct internal::RawAccess {
  static const ViewState& state(const ApplicationView& view) { return *view.state_; }
  static const ViewState& state(const ProfileReportView& view) { return *view.state_; }
};

wire::Application::Reader raw_root(const ApplicationView& view) {
  return application_root(internal::RawAccess::state(view));
}

wire::Profile::Reader raw_root(const ProfileReportView& view) { return report_root(internal::RawAccess::state(view)); }

namespace {

kj::ArrayPtr<const capnp::word> message_words(const internal::ViewState& state) {
  const auto words = state.words->words();
  return {words.data(), words.size()};
}

}  // namespace

kj::ArrayPtr<const capnp::word> raw_message(const ApplicationView& view) {
  return message_words(internal::RawAccess::state(view));
}

kj::ArrayPtr<const capnp::word> raw_message(const ProfileReportView& view) {
  return message_words(internal::RawAccess::state(view));
}

}  // namespace zeb::package
