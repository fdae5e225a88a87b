// Views as Python classes: nothing is copied until asked for. Segment data
// and tile images are Buffer objects (the buffer protocol: memoryview and
// numpy.frombuffer use them without a copy); every object taken from a view
// keeps its bytes (the mapping, or the Python object the view reads) alive.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl/filesystem.h>

#include <zeb/profile/walk.hpp>

#include "errors.hpp"
#include "bindings.hpp"
#include "record_refs.hpp"

#include <zeb/package/fields.hpp>
#include <zeb/profile/barriers.hpp>
#include <zeb/profile/span.hpp>

namespace zeb::python {
namespace {

namespace zp = zeb::package;
namespace zpr = zeb::profile;

// What keeps a view's bytes alive: the view (its copies share the message
// and the mapping) and, for a view over a Python object, that object's buffer.
struct Anchor {
  std::unique_ptr<py::buffer_info> source;  // released with the lock held, as Python drops the last user
  std::optional<zp::ApplicationView> application;
  std::optional<zp::ProfileReportView> report;
};
using Keep = std::shared_ptr<const Anchor>;

// Read-only bytes, either inside a view (kept alive) or owned (a tile image).
struct Buffer {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Keep keep;
  std::vector<std::uint8_t> owned;
};

// An element of a view with what keeps it valid.
template <class Ref>
struct Held {
  Ref ref;
  Keep keep;
};

// Raises the view's error once its bytes have changed under it (a mapped
// file shrunk, bytes that no longer read): what was just read is not trusted.
void ensure_intact(const Keep& keep) {
  if (keep->application) unwrap(keep->application->intact());
  if (keep->report) unwrap(keep->report->intact());
}

// The small records a view gives as records of their own, copied.
template <class T>
inline constexpr bool copied_out = std::is_same_v<T, zp::RegionSlice> || std::is_same_v<T, zp::HostPage> ||
                                   std::is_same_v<T, zp::HostSlice> || std::is_same_v<T, zp::DeviceConfigWrite>;

template <class T>
py::object to_python(const T& value, const Keep& keep);

template <class T>
py::object to_python(const T& value, const Keep& keep) {
  if constexpr (std::is_same_v<T, std::string_view>) {
    return py::str(value.data(), value.size());
  } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
    return py::cast(Buffer{value.data(), value.size(), keep, {}});
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return py::cast(value);
  } else if constexpr (copied_out<T>) {
    return to_object(value);
  } else {
    return py::cast(Held<T>{value, keep});  // a list or an element with lists inside
  }
}

// The Python type to_python gives for a T, as the type stubs spell it.
template <class T>
std::string view_type() {
  if constexpr (std::is_same_v<T, std::string_view>) {
    return "str";
  } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
    return "Buffer";
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || copied_out<T>) {
    return python_type<T>();  // as the records give them
  } else {
    return class_name<Held<T>>();
  }
}

// An element class: each field a read-only attribute; to_record(), equality
// with its record (or another element) and a repr listing its fields.
template <class Element>
class RefClass {
 public:
  using Record = typename zp::fields::Shape<Element>::R;

  RefClass(py::module_& module, const char* name) : class_(module, name), name_(name) {
    class_.def(
        "to_record",
        [](const Held<Element>& held) {
          auto record = zp::fields::to_record(held.ref);
          ensure_intact(held.keep);
          return make_root(std::move(record));
        },
        "The record this stands for, copied out of the view.");
    class_.def("__eq__", [](const Held<Element>& held, py::handle other) { return equals(held, other, true); });
    class_.def("__ne__", [](const Held<Element>& held, py::handle other) { return equals(held, other, false); });
    class_.attr("__hash__") = py::none();
    class_.def("__repr__", [name = name_](const Held<Element>& held) {
      std::string text = std::string(name) + "(";
      bool first = true;
      std::apply(
          [&](const auto&... field) {
            ((text += (first ? "" : ", ") + std::string(field.name) + "=" +
                      py::repr(to_python(field.get(held.ref), held.keep)).template cast<std::string>(),
              first = false),
             ...);
          },
          zp::fields::Shape<Element>::fields);
      return text + ")";
    });
  }

  // Every field, as the element's description lists them.
  RefClass& fields() {
    std::apply([&](const auto&... field) { (add(field), ...); }, zp::fields::Shape<Element>::fields);
    return *this;
  }

 private:
  // Equal to the record it stands for, or to an element standing for an
  // equal one; NotImplemented for anything else.
  static py::object equals(const Held<Element>& held, py::handle other, bool equal) {
    std::optional<Record> theirs;
    if (py::isinstance<Ref<Record>>(other)) {
      theirs = other.cast<const Ref<Record>&>().get();
    } else if (py::isinstance<Held<Element>>(other)) {
      theirs = zp::fields::to_record(other.cast<const Held<Element>&>().ref);
    } else {
      return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
    const bool same = zp::fields::to_record(held.ref) == *theirs;
    ensure_intact(held.keep);
    return py::bool_(same == equal);
  }

  template <class Field>
  void add(const Field& field) {
    class_.def_property_readonly(field.name.data(), [get = field.get](const Held<Element>& held) {
      ensure_intact(held.keep);
      return to_python(get(held.ref), held.keep);
    });
    annotate(class_, field.name.data(),
             [] { return view_type<std::remove_cvref_t<decltype(field.get(std::declval<const Element&>()))>>(); });
  }

  py::class_<Held<Element>> class_;
  const char* name_;
};

// A list of a view: a sequence whose elements are made as they are taken.
template <class Element>
void bind_list_view(py::module_& module, const char* name) {
  using List = Held<zp::ListView<Element>>;
  py::class_<List> list_class(module, name);
  annotate_elements(list_class, [] { return view_type<Element>(); });
  list_class
      .def("__len__",
           [](const List& list) {
             ensure_intact(list.keep);
             return list.ref.size();
           })
      .def("__getitem__",
           [](const List& list, std::ptrdiff_t index) {
             auto item = list.ref[position(index, list.ref.size())];
             ensure_intact(list.keep);
             return to_python(item, list.keep);
           })
      // A slice is a Python list of the elements it takes.
      .def("__getitem__", [](const List& list, const py::slice& slice) {
        std::size_t start = 0, stop = 0, step = 0, length = 0;
        if (!slice.compute(list.ref.size(), &start, &stop, &step, &length)) throw py::error_already_set();
        py::list items;
        for (std::size_t i = 0; i < length; ++i) items.append(to_python(list.ref[start + i * step], list.keep));
        ensure_intact(list.keep);
        return items;
      });
}

// A view as Python holds it, until close(): then its accessors raise
// ValueError, while what was taken from it before stays valid (each item
// keeps the bytes alive), and the mapping goes with the last of them.
template <class View>
struct PyView {
  std::optional<View> opened;
  Keep keep;

  [[nodiscard]] const View& view() const {
    if (!opened) throw py::value_error("the view is closed");
    return *opened;
  }
  void close() {
    opened.reset();
    keep.reset();
  }
  // A copy of the view and of what keeps its bytes (they share the
  // mapping), for work done without the interpreter lock: another thread
  // may close this one meanwhile.
  [[nodiscard]] std::pair<View, Keep> hold() const { return {view(), keep}; }
};
using PyApplicationView = PyView<zp::ApplicationView>;
using PyReportView = PyView<zp::ProfileReportView>;

// A part of a view as a read-only attribute, annotated with the type it gives.
template <class View, class Accessor>
void add_part(py::class_<PyView<View>>& view_class, const char* name, Accessor accessor) {
  view_class.def_property_readonly(name, [accessor](const PyView<View>& self) {
    auto value = std::invoke(accessor, self.view());
    ensure_intact(self.keep);
    return to_python(value, self.keep);
  });
  annotate(view_class, name,
           [] { return view_type<std::remove_cvref_t<std::invoke_result_t<Accessor, const View&>>>(); });
}

// Every part the view's description lists, in its order, as an attribute.
template <class View>
void add_parts(py::class_<PyView<View>>& view_class) {
  std::apply([&](const auto&... part) { (add_part(view_class, part.name.data(), part.get), ...); },
             zp::fields::Shape<View>::fields);
}

// close(), `closed` and the with statement, for either view.
template <class View>
void add_closing(py::class_<PyView<View>>& view_class) {
  view_class
      .def("close", &PyView<View>::close,
           "Lets go of the file or object: accessors raise ValueError from then on; items taken before stay valid.")
      .def_property_readonly("closed", [](const PyView<View>& self) { return !self.opened; })
      .def(
          "__enter__", [](PyView<View>& self) -> PyView<View>& { return self; },
          py::return_value_policy::reference)  // the same object
      .def("__exit__", [](PyView<View>& self, const py::args&) {
        self.close();
        return false;
      });
}

// Opens a view of the file at a str or path (mapped), or of a bytes-like
// object, which is then held (and locked against resizing) while the view lives.
template <class View>
std::pair<View, Keep> open_view(const py::object& source, const auto&... options) {
  auto anchor = std::make_shared<Anchor>();
  zp::Result<View> opened = std::unexpected(zp::PackageError{zp::PackageError::Invalid{}});
  std::optional<std::filesystem::path> path;
  std::span<const std::uint8_t> bytes;
  if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
    path = source.cast<std::filesystem::path>();
    py::gil_scoped_release unlocked;
    opened = View::open_file(*path, options...);
  } else {
    anchor->source = std::make_unique<py::buffer_info>(py::reinterpret_borrow<py::buffer>(source).request());
    bytes = {static_cast<const std::uint8_t*>(anchor->source->ptr),
             static_cast<std::size_t>(anchor->source->size * anchor->source->itemsize)};
    py::gil_scoped_release unlocked;
    opened = View::open(bytes, options...);
  }
  if (!opened) {
    refuse_no_message(opened.error(), path, bytes,
                      std::is_same_v<View, zp::ApplicationView> ? zp::ContentKind::ApplicationPackage
                                                                : zp::ContentKind::ProfileReport);
  }
  View view = unwrap(std::move(opened));
  if constexpr (std::is_same_v<View, zp::ApplicationView>)
    anchor->application = view;
  else
    anchor->report = view;
  return {std::move(view), std::move(anchor)};
}

// `equal` when `other` is bytes-like with the same content as `buffer`,
// NotImplemented when it is not bytes-like.
py::object same_content(const Buffer& buffer, py::handle other, bool equal) {
  if (!PyObject_CheckBuffer(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  const py::buffer_info theirs = py::reinterpret_borrow<py::buffer>(other).request();
  const auto bytes = static_cast<std::size_t>(theirs.size * theirs.itemsize);
  const bool same = bytes == buffer.size && (bytes == 0 || std::memcmp(theirs.ptr, buffer.data, bytes) == 0);
  return py::bool_(same == equal);
}

// Kernel or operation names as codes: each distinct name gets the next
// number as the walk meets it, so the codes index the names' list.
class NameCodes {
 public:
  std::uint32_t code(std::string_view name) {
    const auto [place, added] = codes_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (added) names_.push_back(name);
    return place->second;
  }
  [[nodiscard]] py::list names() const {
    py::list list;
    for (const std::string_view name : names_) list.append(py::str(name.data(), name.size()));
    return list;
  }

 private:
  std::unordered_map<std::string_view, std::uint32_t> codes_;
  std::vector<std::string_view> names_;  // in the view's bytes, which the caller holds
};

// Samples walked between releases of the mapped report's pages behind the
// walk (about 64 MiB of a typical report), so that the file's pages leave
// as the columns fill: a job runner's memory limit counts mapped pages.
constexpr std::size_t samples_between_releases = std::size_t{1} << 19;

// The report's samples as columns: one array per field, filled in one walk
// in report order with the interpreter lock released, each sample where the
// run's axis places it; kernel and operation as codes into the lists under
// "names", in the order the samples first use them.
py::tuple samples_columns(const PyView<zp::ProfileReportView>& self) {
  const auto [view, keep] = self.hold();
  std::size_t count = 0;
  for (const zp::TileProfileRef& tile : view.tiles()) count += tile.samples.size();
  zp::Result<zpr::Timeline> timeline = [&] {
    py::gil_scoped_release unlocked;
    return zpr::Timeline::of(view);
  }();
  ensure_intact(keep);
  const zpr::Timeline axis = unwrap(std::move(timeline));
  const auto length = static_cast<py::ssize_t>(count);
  py::array_t<std::uint32_t> tiles(length), durations(length), kernels(length), operations(length), phases(length),
      epochs(length);
  py::array_t<std::uint8_t> kinds(length);
  py::array_t<std::uint64_t> starts(length), ends(length);
  NameCodes kernel_codes, operation_codes;
  std::exception_ptr thrown;  // by the message layer only when the bytes changed, said below
  {
    std::uint32_t* tile_at = tiles.mutable_data();
    std::uint32_t* duration_at = durations.mutable_data();
    std::uint32_t* kernel_at = kernels.mutable_data();
    std::uint32_t* operation_at = operations.mutable_data();
    std::uint32_t* phase_at = phases.mutable_data();
    std::uint32_t* epoch_at = epochs.mutable_data();
    std::uint8_t* kind_at = kinds.mutable_data();
    std::uint64_t* start_at = starts.mutable_data();
    std::uint64_t* end_at = ends.mutable_data();
    py::gil_scoped_release unlocked;
    // One thread: the codes follow the samples' order.
    zpr::Walk walk(view, axis, {.threads = 1});
    std::size_t i = 0;
    try {
      walk.in_order([](const zpr::TileSamples& tile) { return tile; },
                    [&](const zpr::TileSamples& tile) {
                      tile.for_each([&](const zpr::PlacedSample& sample) {
                        if (i == count) return;  // bytes changed under the view: ensure_intact raises below
                        const auto& step = sample.step();
                        const auto kernel = step.getKernel(), operation = step.getOperation();
                        tile_at[i] = tile.physical_tile();
                        kind_at[i] = static_cast<std::uint8_t>(step.getKind());
                        start_at[i] = sample.start;
                        end_at[i] = sample.end;
                        duration_at[i] = sample.cycles();
                        kernel_at[i] = kernel_codes.code({kernel.begin(), kernel.size()});
                        operation_at[i] = operation_codes.code({operation.begin(), operation.size()});
                        phase_at[i] = step.getPhase();
                        epoch_at[i] = step.getEpoch();
                        if (++i % samples_between_releases == 0) view.release_pages_before(kernel.begin());
                      });
                    });
    } catch (const kj::Exception& e) {
      thrown = std::make_exception_ptr(std::runtime_error(e.getDescription().cStr()));
    } catch (...) {
      thrown = std::current_exception();
    }
  }
  ensure_intact(keep);
  if (thrown) std::rethrow_exception(thrown);
  py::dict table;
  table["tile"] = tiles;
  table["kind"] = kinds;
  table["start"] = starts;
  table["end"] = ends;
  table["duration"] = durations;
  table["kernel"] = kernels;
  table["operation"] = operations;
  table["phase"] = phases;
  table["epoch"] = epochs;
  py::dict names;
  names["kernel"] = kernel_codes.names();
  names["operation"] = operation_codes.names();
  return py::make_tuple(table, names);
}

// The kinds' names, by SampleOddity (as the fleet's JSON spells them).
constexpr std::array<const char*, zp::sample_oddities> oddity_names = {"out_of_order", "long_step", "overlapping"};

// The report's odd samples, a dict for each kind met (as zebpkg says of them).
py::list odd_samples(const PyView<zp::ProfileReportView>& self) {
  const auto [view, keep] = self.hold();
  zp::Result<std::vector<zp::OddSampleNote>> read = [&] {
    py::gil_scoped_release unlocked;
    return zp::odd_samples(view);
  }();
  ensure_intact(keep);
  const std::vector<zp::OddSampleNote> notes = unwrap(std::move(read));
  py::list found;
  for (const zp::OddSampleNote& note : notes) {
    py::dict item;
    item["kind"] = oddity_names.at(static_cast<std::size_t>(note.oddity));
    item["samples"] = note.count;
    item["tile"] = note.tile;
    item["sample"] = note.place;
    item["message"] = zp::describe(note);
    found.append(item);
  }
  return found;
}

// A column of the library's table as a numpy array of its own.
template <class T>
py::array_t<T> column(const std::vector<T>& values) {
  py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

py::dict barriers_table(const PyView<zp::ProfileReportView>& self) {
  const auto [view, keep] = self.hold();
  zp::Result<zeb::profile::BarrierTable> read = [&]() -> zp::Result<zeb::profile::BarrierTable> {
    py::gil_scoped_release unlocked;
    auto timeline = zeb::profile::Timeline::of(view);
    if (!timeline) return std::unexpected(std::move(timeline.error()));
    zeb::profile::Walk walk(view, *timeline, {});
    return zeb::profile::barrier_table(walk);
  }();
  ensure_intact(keep);  // before an error that bytes changed underneath may have caused
  const zeb::profile::BarrierTable table = unwrap(std::move(read));
  py::dict columns;
  columns["barrier"] = column(table.barrier);
  columns["tile"] = column(table.tile);
  columns["epoch"] = column(table.epoch);
  columns["arrival"] = column(table.arrival);
  columns["wait"] = column(table.wait);
  columns["last"] = column(table.last).attr("astype")("bool");
  return columns;
}

// Every tile's window by label, one row a part (tiles fullest first): what
// `zebpkg sizes` sums.
py::dict sizes_table(const PyApplicationView& self) {
  const auto [view, keep] = self.hold();
  const zp::PackageMemory memory = [&] {
    py::gil_scoped_release unlocked;
    return zp::package_memory(view);
  }();
  ensure_intact(keep);
  std::vector<std::uint32_t> tiles;
  std::vector<std::int64_t> segments;
  std::vector<std::uint64_t> bytes;
  py::list labels, kinds, bindings;
  for (const zp::MemoryPart& part : memory.parts) {
    tiles.push_back(memory.tiles[part.tile].physical_tile);
    bytes.push_back(part.bytes);
    labels.append(zp::name(part.label));
    const bool slice = part.label == zp::MemoryLabel::slice;
    const bool segment = !slice && part.label != zp::MemoryLabel::free;
    kinds.append(slice ? zp::name(memory.bindings[part.owner].kind) : zp::name(part.label));
    bindings.append(slice ? py::str(memory.bindings[part.owner].name.data(), memory.bindings[part.owner].name.size())
                          : py::str(""));
    segments.push_back(segment ? std::int64_t{part.owner} : -1);
  }
  const py::module_ numpy = py::module_::import("numpy");
  py::dict columns;
  columns["tile"] = column(tiles);
  columns["label"] = numpy.attr("array")(labels, "U");
  columns["kind"] = numpy.attr("array")(kinds, "U");
  columns["binding"] = numpy.attr("array")(bindings, "U");
  columns["segment"] = column(segments);
  columns["bytes"] = column(bytes);
  return columns;
}

// The run-level figures a series of nightly runs follows: the span of every
// tile's samples and, where the tiles pass barriers, the cycles lost at them
// and the critical path through them (as zebpkg profile barriers says them).
py::dict run_metrics(const PyView<zp::ProfileReportView>& self, unsigned threads) {
  const auto [view, keep] = self.hold();
  struct Found {
    zeb::profile::RunSpan span;
    std::optional<zeb::profile::BarrierAnalysis> barriers;
  };
  zp::Result<Found> read = [&]() -> zp::Result<Found> {
    py::gil_scoped_release unlocked;
    auto timeline = zeb::profile::Timeline::of(view);
    if (!timeline) return std::unexpected(std::move(timeline.error()));
    zeb::profile::Walk walk(view, *timeline, {.threads = threads});
    Found found;
    std::tie(found.span) = walk.run(zeb::profile::SpanSink{});
    auto analysed = zeb::profile::analyse_barriers(walk, {.late_tiles = 0});
    if (!analysed) return std::unexpected(std::move(analysed.error()));
    if (*analysed) found.barriers = std::move(**analysed);
    return found;
  }();
  ensure_intact(keep);
  const Found found = unwrap(std::move(read));
  py::dict metrics;
  metrics["span_cycles"] = found.span.cycles();
  metrics["barriers"] = found.barriers ? found.barriers->barriers.size() : 0U;
  metrics["lost_cycles"] = found.barriers ? py::cast(found.barriers->lost_cycles) : py::none();
  metrics["path_cycles"] = found.barriers ? py::cast(found.barriers->path_cycles) : py::none();
  return metrics;
}

}  // namespace

void bind_views(py::module_& module) {
  py::class_<Buffer>(module, "Buffer", py::buffer_protocol(),
                     "Read-only bytes of a view or a tile image; use memoryview() or numpy.frombuffer().")
      .def_buffer([](Buffer& buffer) {
        return py::buffer_info(const_cast<std::uint8_t*>(buffer.data), 1, "B", 1, {buffer.size}, {1},
                               /*readonly=*/true);
      })
      .def("__len__", [](const Buffer& buffer) { return buffer.size; })
      // Indexed and compared as bytes are: an int per index, bytes per slice,
      // equal to any bytes-like object with the same content.
      .def("__getitem__",
           [](const Buffer& buffer, std::ptrdiff_t index) {
             return int{buffer.data[position(index, buffer.size, "index out of range")]};
           })
      .def("__getitem__",
           [](const Buffer& buffer, const py::slice& slice) {
             const py::bytes whole(reinterpret_cast<const char*>(buffer.data), buffer.size);
             return py::bytes(py::object(whole[slice]));
           })
      .def("__eq__", [](const Buffer& buffer, py::handle other) { return same_content(buffer, other, true); })
      .def("__ne__", [](const Buffer& buffer, py::handle other) { return same_content(buffer, other, false); })
      .def("__bytes__",
           [](const Buffer& buffer) { return py::bytes(reinterpret_cast<const char*>(buffer.data), buffer.size); })
      .def("__repr__",
           [](const Buffer& buffer) { return "<zeb_package.Buffer of " + std::to_string(buffer.size) + " bytes>"; })
      .attr("__hash__") = py::none();  // equal to bytes, but not the same hash: not hashable

  bind_list_view<std::uint32_t>(module, "UInt32ListView");
  bind_list_view<zp::RegionSlice>(module, "RegionSliceListView");
  bind_list_view<zp::HostPage>(module, "HostPageListView");
  bind_list_view<zp::HostSlice>(module, "HostSliceListView");
  bind_list_view<zp::DeviceConfigWrite>(module, "DeviceConfigWriteListView");

  RefClass<zp::SegmentRef>(module, "SegmentRef").fields();
  bind_list_view<zp::SegmentRef>(module, "SegmentListView");
  RefClass<zp::TileRef>(module, "TileRef").fields();
  bind_list_view<zp::TileRef>(module, "TileListView");
  RefClass<zp::BindingRef>(module, "BindingRef").fields();
  bind_list_view<zp::BindingRef>(module, "BindingListView");
  RefClass<zp::HostCallRef>(module, "HostCallRef").fields();
  bind_list_view<zp::HostCallRef>(module, "HostCallListView");
  RefClass<zp::HostExchangeRef>(module, "HostExchangeRef").fields();
  RefClass<zp::EntryPointRef>(module, "EntryPointRef").fields();
  bind_list_view<zp::EntryPointRef>(module, "EntryPointListView");
  RefClass<zp::ProfileMetadataRef>(module, "ProfileMetadataRef").fields();
  bind_list_view<zp::ProfileMetadataRef>(module, "ProfileMetadataListView");
  RefClass<zp::ProfileStepRef>(module, "ProfileStepRef").fields();
  bind_list_view<zp::ProfileStepRef>(module, "ProfileStepListView");
  RefClass<zp::TileProfilePlanRef>(module, "TileProfilePlanRef").fields();
  bind_list_view<zp::TileProfilePlanRef>(module, "TileProfilePlanListView");
  RefClass<zp::CycleSampleRef>(module, "CycleSampleRef").fields();
  bind_list_view<zp::CycleSampleRef>(module, "CycleSampleListView");
  RefClass<zp::TileProfileRef>(module, "TileProfileRef").fields();
  bind_list_view<zp::TileProfileRef>(module, "TileProfileListView");

  py::class_<PyApplicationView> application_view(
      module, "ApplicationView",
      "A read-only view of a package: opening checks everything a read and validate() "
      "check; nothing is copied until asked for. Use it in a with statement, or close() it.");
  add_closing(application_view);
  add_parts(application_view);
  application_view
      .def_static(
          "open",
          [](const py::object& source) {
            auto [view, keep] = open_view<zp::ApplicationView>(source);
            return PyApplicationView{std::move(view), std::move(keep)};
          },
          py::arg("source"),
          "Opens the file at a str or path (mapped), or a bytes-like object (held while the view lives).")
      .def_property_readonly("message_bytes", [](const PyApplicationView& self) { return self.view().message_bytes(); })
      .def(
          "to_records",
          [](const PyApplicationView& self) {
            const auto [view, keep] = self.hold();
            zp::Result<zp::Application> records = [&] {
              py::gil_scoped_release unlocked;
              return view.to_records();
            }();
            return make_root(unwrap(std::move(records)));
          },
          "The records, equal to what Application.read gives.")
      .def(
          "tile_image",
          [](const PyApplicationView& self, std::uint32_t tile) {
            const auto [view, keep] = self.hold();
            zp::Result<std::vector<std::uint8_t>> image = [&] {
              py::gil_scoped_release unlocked;
              return view.tile_image(tile);
            }();
            Buffer buffer{nullptr, 0, nullptr, unwrap(std::move(image))};
            buffer.data = buffer.owned.data();
            buffer.size = buffer.owned.size();
            return buffer;
          },
          py::arg("physical_tile"), "The tile's image as a Buffer, copying that tile's bytes only.")
      .def(
          "tile_load_base",
          [](const PyApplicationView& self, std::uint32_t tile) { return unwrap(self.view().tile_load_base(tile)); },
          py::arg("physical_tile"))
      .def("sizes_table", &sizes_table,
           "Every tile's memory window under one label a byte, as numpy columns, one row for each part of a tile: "
           "tile (physical), label (code, data, zero_filled, slice or free), kind (a slice's binding's input, "
           "output or weight, else the label), binding (a slice's binding's name, else ''), segment (the index "
           "in its tile of a code, data or zero_filled part's segment, else -1) and bytes; each tile's bytes add "
           "up to its window, tiles fullest first, as zebpkg sizes gives them. Reads no segment data.")
      .def(
          "release_pages", [](const PyApplicationView& self) { self.view().release_pages(); },
          "Drops a mapped file's pages from this process's resident memory; what is touched again is read back "
          "from the system's file cache. Nothing for a view over bytes in memory.");

  py::class_<PyReportView> report_view(module, "ProfileReportView",
                                       "A read-only view of a profile report; a with statement closes it.");
  add_closing(report_view);
  add_parts(report_view);
  report_view
      .def_static(
          "open",
          [](const py::object& source, unsigned check_threads) {
            auto [view, keep] =
                open_view<zp::ProfileReportView>(source, zp::ReportOpenOptions{.check_threads = check_threads});
            return PyReportView{std::move(view), std::move(keep)};
          },
          py::arg("source"), py::kw_only(), py::arg("check_threads") = 0U,
          "Opens the file at a str or path (mapped), or a bytes-like object (held while the view lives). "
          "The opening check of a large report runs on up to check_threads threads (0: this machine's cores; "
          "1 in a worker that already runs a task per core).")
      .def_property_readonly("message_bytes", [](const PyReportView& self) { return self.view().message_bytes(); })
      .def(
          "to_records",
          [](const PyReportView& self) {
            const auto [view, keep] = self.hold();
            zp::Result<zp::ProfileReport> records = [&] {
              py::gil_scoped_release unlocked;
              return view.to_records();
            }();
            return make_root(unwrap(std::move(records)));
          },
          "The records, equal to what ProfileReport.read gives.")
      .def(
          "release_pages", [](const PyReportView& self) { self.view().release_pages(); },
          "As ApplicationView.release_pages(); samples_table() releases the pages behind its walk itself.")
      .def(
          "samples_table", [](const PyReportView& self) { return samples_columns(self)[0].cast<py::dict>(); },
          "Every sample as columns of numpy arrays, in one pass and without an object per sample: "
          "{'tile', 'kind', 'start', 'end', 'duration', 'kernel', 'operation', 'phase', 'epoch'}; start and end "
          "in cycles since the run's start (the earliest start of any tile, 0), every tile's 32-bit counter placed "
          "on the run's one axis as zebpkg places it (a tile whose counter wrapped before the others' is late, not "
          "2^32 early), kind as ProfileStepKind's value, kernel and operation as codes into the lists "
          "samples_table_with_names() gives. pandas.DataFrame(view.samples_table()) makes a table of it.")
      .def(
          "samples_table_with_names",
          [](const PyReportView& self) {
            const py::tuple both = samples_columns(self);
            return std::make_pair(both[0].cast<py::dict>(), both[1].cast<py::dict>());
          },
          "samples_table() and, in the same pass, the names its codes stand for: "
          "{'kernel': [...], 'operation': [...]}, each distinct name in the order the samples first use it.")
      .def(
          "repeated_tile",
          [](const PyReportView& self) -> std::optional<std::uint32_t> {
            const auto [view, keep] = self.hold();
            zp::Result<zpr::Timeline> timeline = [&] {
              py::gil_scoped_release unlocked;
              return zpr::Timeline::of(view);
            }();
            ensure_intact(keep);
            return unwrap(std::move(timeline)).repeated_tile();
          },
          "A physical tile number that two of the report's tiles name (the first in report order), which no run "
          "gives; None when each is named once. zebpkg warns of it (repeated_tile_text()); samples_table() reads "
          "each as a tile of its own.")
      .def("odd_samples", &odd_samples,
           "The samples no plausible run gives, which samples_table() still reads as counter wraps: a dict for "
           "each kind met, {'kind': 'out_of_order' (a start below the previous start by at most half the "
           "counter's range), 'long_step' (a step of half the range or more, an end before its start among "
           "them) or 'overlapping' (a start before the previous sample's end, where that is no long step), "
           "'samples' (how many), 'tile' and 'sample' (the first one's tile number and place), 'message' "
           "(what zebpkg says of them)}, in that order.")
      .def("run_metrics", &run_metrics, py::kw_only(), py::arg("threads") = 0U,
           "The run's figures as a dict: 'span_cycles' (every tile's samples, first start to last end), "
           "'barriers' (how many), 'lost_cycles' (the tiles' waits at them, summed) and 'path_cycles' (the "
           "critical path through them, tail included), as zebpkg profile barriers says them; the last two None "
           "where the tiles pass no barrier that can be matched. The walk runs on up to `threads` threads (0: "
           "this machine's cores).")
      .def("barriers_table", &barriers_table,
           "Each tile's arrival at each barrier as columns of numpy arrays, in one pass: {'barrier', 'tile', "
           "'epoch', 'arrival', 'wait', 'last'}. Barrier k is every tile's k-th Synchronization step (or, where "
           "tiles pass different numbers, the steps of one epoch; InvalidError when epochs cannot tell them "
           "apart); 'epoch' is the tile's own step's; a "
           "tile arrives when its step starts (cycles since the run's start) and waits until the "
           "barrier's last arrival; 'last' marks the tile the barrier waited for, as zebpkg profile barriers "
           "names it (none where every tile came on the same cycle). Rows go barrier by barrier, tiles in report "
           "order; a report without "
           "Synchronization steps gives empty columns.");
}

}  // namespace zeb::python
