// Views as Python classes: nothing is copied until asked for. Segment data
// and tile images are Buffer objects (the buffer protocol: memoryview and
// numpy.frombuffer use them without a copy); every object taken from a view
// keeps its bytes (the mapping, or the Python object the view reads) alive.
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include <pybind11/stl/filesystem.h>

#include "errors.hpp"
#include "bindings.hpp"
#include "record_refs.hpp"

#include <zeb/package/fields.hpp>

namespace zeb::python {
namespace {

namespace zp = zeb::package;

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
  } else if constexpr (std::is_same_v<T, zp::RegionSlice> || std::is_same_v<T, zp::HostPage> ||
                       std::is_same_v<T, zp::HostSlice> || std::is_same_v<T, zp::DeviceConfigWrite>) {
    return to_object(value);  // small records, copied
  } else {
    return py::cast(Held<T>{value, keep});  // a list or an element with lists inside
  }
}

// An element class: each field a read-only attribute.
template <class Ref>
class RefClass {
 public:
  RefClass(py::module_& module, const char* name) : class_(module, name) {}

  // Every field, as the element's description lists them.
  RefClass& fields() {
    std::apply([&](const auto&... field) { (add(field), ...); }, zp::fields::Shape<Ref>::fields);
    return *this;
  }

 private:
  template <class Field>
  void add(const Field& field) {
    class_.def_property_readonly(field.name.data(), [get = field.get](const Held<Ref>& held) {
      ensure_intact(held.keep);
      return to_python(get(held.ref), held.keep);
    });
  }

 public:
 private:
  py::class_<Held<Ref>> class_;
};

// A list of a view: a sequence whose elements are made as they are taken.
template <class Element>
void bind_list_view(py::module_& module, const char* name) {
  using List = Held<zp::ListView<Element>>;
  py::class_<List>(module, name)
      .def("__len__",
           [](const List& list) {
             ensure_intact(list.keep);
             return list.ref.size();
           })
      .def("__getitem__", [](const List& list, std::ptrdiff_t index) {
        const auto size = static_cast<std::ptrdiff_t>(list.ref.size());
        if (index < 0) index += size;
        if (index < 0 || index >= size) throw py::index_error("list index out of range");
        auto item = list.ref[static_cast<std::size_t>(index)];
        ensure_intact(list.keep);
        return to_python(item, list.keep);
      });
}

struct PyApplicationView {
  zp::ApplicationView view;
  Keep keep;
};
struct PyReportView {
  zp::ProfileReportView view;
  Keep keep;
};

// Opens a view of the file at a str or path (mapped), or of a bytes-like
// object, which is then held (and locked against resizing) while the view lives.
template <class View>
std::pair<View, Keep> open_view(const py::object& source) {
  auto anchor = std::make_shared<Anchor>();
  zp::Result<View> opened = std::unexpected(zp::PackageError{zp::PackageError::Invalid{}});
  if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
    const auto path = source.cast<std::filesystem::path>();
    py::gil_scoped_release unlocked;
    opened = View::open_file(path);
  } else {
    anchor->source = std::make_unique<py::buffer_info>(py::reinterpret_borrow<py::buffer>(source).request());
    const std::span<const std::uint8_t> bytes(
        static_cast<const std::uint8_t*>(anchor->source->ptr),
        static_cast<std::size_t>(anchor->source->size * anchor->source->itemsize));
    py::gil_scoped_release unlocked;
    opened = View::open(bytes);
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
             const auto size = static_cast<std::ptrdiff_t>(buffer.size);
             if (index < 0) index += size;
             if (index < 0 || index >= size) throw py::index_error("index out of range");
             return int{buffer.data[index]};
           })
      .def("__getitem__",
           [](const Buffer& buffer, const py::slice& slice) {
             return py::bytes(reinterpret_cast<const char*>(buffer.data), buffer.size)[slice];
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

  const auto list = [](auto accessor) {
    return [accessor](const PyApplicationView& self) {
      auto value = std::invoke(accessor, self.view);
      ensure_intact(self.keep);
      return to_python(value, self.keep);
    };
  };
  py::class_<PyApplicationView>(module, "ApplicationView",
                                "A read-only view of a package: opening checks everything a read and validate() "
                                "check; nothing is copied until asked for.")
      .def_static(
          "open",
          [](const py::object& source) {
            auto [view, keep] = open_view<zp::ApplicationView>(source);
            return PyApplicationView{std::move(view), std::move(keep)};
          },
          py::arg("source"),
          "Opens the file at a str or path (mapped), or a bytes-like object (held while the view lives).")
      .def_property_readonly("compiler_version", list(&zp::ApplicationView::compiler_version))
      .def_property_readonly("tiles", list(&zp::ApplicationView::tiles))
      .def_property_readonly("inputs", list(&zp::ApplicationView::inputs))
      .def_property_readonly("outputs", list(&zp::ApplicationView::outputs))
      .def_property_readonly("weights", list(&zp::ApplicationView::weights))
      .def_property_readonly("host_exchange", list(&zp::ApplicationView::host_exchange))
      .def_property_readonly("entry_points", list(&zp::ApplicationView::entry_points))
      .def_property_readonly("device_config_writes", list(&zp::ApplicationView::device_config_writes))
      .def_property_readonly("profile_tiles", list(&zp::ApplicationView::profile_tiles))
      .def_property_readonly("message_bytes", [](const PyApplicationView& self) { return self.view.message_bytes(); })
      .def(
          "to_records",
          [](const PyApplicationView& self) {
            zp::Result<zp::Application> records = [&] {
              py::gil_scoped_release unlocked;
              return self.view.to_records();
            }();
            return to_object(unwrap(std::move(records)));
          },
          "The records, equal to what Application.read gives.")
      .def(
          "tile_image",
          [](const PyApplicationView& self, std::uint32_t tile) {
            zp::Result<std::vector<std::uint8_t>> image = [&] {
              py::gil_scoped_release unlocked;
              return self.view.tile_image(tile);
            }();
            Buffer buffer{nullptr, 0, nullptr, unwrap(std::move(image))};
            buffer.data = buffer.owned.data();
            buffer.size = buffer.owned.size();
            return buffer;
          },
          py::arg("physical_tile"), "The tile's image as a Buffer, copying that tile's bytes only.")
      .def(
          "tile_load_base",
          [](const PyApplicationView& self, std::uint32_t tile) { return unwrap(self.view.tile_load_base(tile)); },
          py::arg("physical_tile"));

  py::class_<PyReportView>(module, "ProfileReportView", "A read-only view of a profile report.")
      .def_static(
          "open",
          [](const py::object& source) {
            auto [view, keep] = open_view<zp::ProfileReportView>(source);
            return PyReportView{std::move(view), std::move(keep)};
          },
          py::arg("source"),
          "Opens the file at a str or path (mapped), or a bytes-like object (held while the view lives).")
      .def_property_readonly("clock_hz",
                             [](const PyReportView& self) {
                               const auto clock = self.view.clock_hz();
                               ensure_intact(self.keep);
                               return clock;
                             })
      .def_property_readonly("tiles",
                             [](const PyReportView& self) {
                               auto tiles = self.view.tiles();
                               ensure_intact(self.keep);
                               return to_python(tiles, self.keep);
                             })
      .def_property_readonly("message_bytes", [](const PyReportView& self) { return self.view.message_bytes(); })
      .def(
          "to_records",
          [](const PyReportView& self) {
            zp::Result<zp::ProfileReport> records = [&] {
              py::gil_scoped_release unlocked;
              return self.view.to_records();
            }();
            return to_object(unwrap(std::move(records)));
          },
          "The records, equal to what ProfileReport.read gives.");
}

}  // namespace zeb::python
