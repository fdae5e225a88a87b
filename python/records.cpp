// The records as Python classes: the C++ field names and defaults, keyword
// construction, equality, and the diagnostic text form as repr.
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <pybind11/operators.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <zeb/package/text_form.hpp>

#include "errors.hpp"
#include "opaque.hpp"

namespace zeb::python {
namespace {

namespace py = pybind11;
namespace zp = zeb::package;

template <class T>
std::string text_form(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// A record class: each field is a read-write attribute, and the constructor
// takes any of them as keyword arguments (the rest keep their defaults).
template <class T>
class Record {
 public:
  Record(py::module_& module, const char* name, const char* doc) : class_(module, name, doc) {}

  template <class F>
  Record& field(const char* name, F T::*member) {
    class_.def_readwrite(name, member);
    setters_->emplace(name, [member, name](T& record, py::handle value) {
      try {
        record.*member = value.cast<F>();
      } catch (const py::cast_error&) {
        throw py::type_error(std::string(name) + ": cannot take " + py::repr(value).cast<std::string>());
      }
    });
    return *this;
  }

  // Byte data reads as `bytes` and takes any bytes-like object.
  Record& bytes_field(const char* name, std::vector<std::uint8_t> T::*member) {
    const auto set = [member](T& record, py::handle value) {
      const py::buffer_info info = py::reinterpret_borrow<py::buffer>(value).request();
      const auto* begin = static_cast<const std::uint8_t*>(info.ptr);
      (record.*member).assign(begin, begin + info.size * info.itemsize);
    };
    class_.def_property(
        name,
        [member](const T& record) {
          return py::bytes(reinterpret_cast<const char*>((record.*member).data()), (record.*member).size());
        },
        [set](T& record, py::buffer value) { set(record, value); });
    setters_->emplace(name, set);
    return *this;
  }

  py::class_<T>& finish() {
    class_.def(py::init([setters = setters_](const py::kwargs& kwargs) {
      T record;
      for (const auto& [key, value] : kwargs) {
        const auto name = py::cast<std::string>(key);
        const auto found = setters->find(name);
        if (found == setters->end()) throw py::type_error("unexpected keyword argument '" + name + "'");
        found->second(record, value);
      }
      return record;
    }));
    class_.def(py::self == py::self);
    class_.def("__repr__", &text_form<T>);
    return class_;
  }

 private:
  py::class_<T> class_;
  std::shared_ptr<std::map<std::string, std::function<void(T&, py::handle)>>> setters_ =
      std::make_shared<std::map<std::string, std::function<void(T&, py::handle)>>>();
};

template <class Vector>
void bind_list(py::module_& module, const char* name) {
  py::bind_vector<Vector>(module, name);
  py::implicitly_convertible<py::list, Vector>();
  py::implicitly_convertible<py::tuple, Vector>();
}

// Runs `work` with the interpreter lock released (other Python threads go on
// while a large package is read or written), then raises its error, if any,
// with the lock taken again.
template <class T, class F>
T released(F&& work) {
  package::Result<T> result = [&] {
    py::gil_scoped_release unlocked;
    return work();
  }();
  return unwrap(std::move(result));
}

// Reads from a bytes-like object, or from a file when given a str or path.
template <class T>
T read_any(const py::object& source) {
  if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
    const auto path = source.cast<std::filesystem::path>();
    return released<T>([&] { return T::read_file(path); });
  }
  const py::buffer_info info = py::reinterpret_borrow<py::buffer>(source).request();
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(info.ptr),
                                            static_cast<std::size_t>(info.size * info.itemsize));
  return released<T>([&] { return T::read(bytes); });
}

template <class T>
py::bytes write_bytes(const T& record) {
  std::vector<std::uint8_t> out;
  released<void>([&] { return record.write(out); });
  return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

template <class T>
void write_file(const T& record, const std::filesystem::path& path) {
  released<void>([&] { return record.write_file(path); });
}

}  // namespace

void bind_records(py::module_& module) {
  py::enum_<zp::ProfileStepKind>(module, "ProfileStepKind", "What a tile does during a profile step.")
      .value("Exchange", zp::ProfileStepKind::Exchange)
      .value("Compute", zp::ProfileStepKind::Compute)
      .value("Synchronization", zp::ProfileStepKind::Synchronization)
      .value("Idle", zp::ProfileStepKind::Idle);

  bind_list<std::vector<std::uint32_t>>(module, "UInt32List");

  Record<zp::Segment>(module, "Segment", "A loadable memory segment of one tile.")
      .field("address", &zp::Segment::address)
      .field("memory_size", &zp::Segment::memory_size)
      .bytes_field("data", &zp::Segment::data)
      .field("flags", &zp::Segment::flags)
      .finish();
  bind_list<std::vector<zp::Segment>>(module, "SegmentList");

  Record<zp::TileImage>(module, "TileImage", "The executable image of one tile.")
      .field("physical_tile", &zp::TileImage::physical_tile)
      .field("entry_point", &zp::TileImage::entry_point)
      .field("command_address", &zp::TileImage::command_address)
      .field("diagnostic_address", &zp::TileImage::diagnostic_address)
      .field("segments", &zp::TileImage::segments)
      .finish();
  bind_list<std::vector<zp::TileImage>>(module, "TileImageList");

  Record<zp::RegionSlice>(module, "RegionSlice", "Where a piece of a tensor lies in tile memory.")
      .field("tile", &zp::RegionSlice::tile)
      .field("tile_address", &zp::RegionSlice::tile_address)
      .field("file_offset", &zp::RegionSlice::file_offset)
      .field("size", &zp::RegionSlice::size)
      .finish();
  bind_list<std::vector<zp::RegionSlice>>(module, "RegionSliceList");

  Record<zp::Binding>(module, "Binding", "A host-visible tensor and its slices.")
      .field("name", &zp::Binding::name)
      .field("dtype", &zp::Binding::dtype)
      .field("shape", &zp::Binding::shape)
      .field("slices", &zp::Binding::slices)
      .finish();
  bind_list<std::vector<zp::Binding>>(module, "BindingList");

  Record<zp::HostPage>(module, "HostPage", "A page of the host exchange.")
      .field("index", &zp::HostPage::index)
      .field("size", &zp::HostPage::size)
      .finish();
  bind_list<std::vector<zp::HostPage>>(module, "HostPageList");

  Record<zp::HostSlice>(module, "HostSlice", "A piece of a host page.")
      .field("page", &zp::HostSlice::page)
      .field("page_offset", &zp::HostSlice::page_offset)
      .field("file_offset", &zp::HostSlice::file_offset)
      .field("size", &zp::HostSlice::size)
      .finish();
  bind_list<std::vector<zp::HostSlice>>(module, "HostSliceList");

  Record<zp::HostCall>(module, "HostCall", "A call the host makes through the exchange.")
      .field("name", &zp::HostCall::name)
      .field("command", &zp::HostCall::command)
      .field("phases", &zp::HostCall::phases)
      .field("inputs", &zp::HostCall::inputs)
      .field("outputs", &zp::HostCall::outputs)
      .field("invocations", &zp::HostCall::invocations)
      .field("input_batch_ends", &zp::HostCall::input_batch_ends)
      .field("output_batch_ends", &zp::HostCall::output_batch_ends)
      .finish();
  bind_list<std::vector<zp::HostCall>>(module, "HostCallList");

  Record<zp::HostExchange>(module, "HostExchange", "The host exchange: pages, attach order and calls.")
      .field("startup_mark", &zp::HostExchange::startup_mark)
      .field("command_page", &zp::HostExchange::command_page)
      .field("command_offset", &zp::HostExchange::command_offset)
      .field("pages", &zp::HostExchange::pages)
      .field("attach_order", &zp::HostExchange::attach_order)
      .field("calls", &zp::HostExchange::calls)
      .finish();

  Record<zp::EntryPoint>(module, "EntryPoint", "A named entry point.")
      .field("name", &zp::EntryPoint::name)
      .field("command", &zp::EntryPoint::command)
      .field("external_syncs", &zp::EntryPoint::external_syncs)
      .finish();
  bind_list<std::vector<zp::EntryPoint>>(module, "EntryPointList");

  Record<zp::DeviceConfigWrite>(module, "DeviceConfigWrite", "A device configuration register write.")
      .field("offset", &zp::DeviceConfigWrite::offset)
      .field("value", &zp::DeviceConfigWrite::value)
      .finish();
  bind_list<std::vector<zp::DeviceConfigWrite>>(module, "DeviceConfigWriteList");

  Record<zp::ProfileMetadata>(module, "ProfileMetadata", "A name and value attached to a profile step.")
      .field("name", &zp::ProfileMetadata::name)
      .field("value", &zp::ProfileMetadata::value)
      .finish();
  bind_list<std::vector<zp::ProfileMetadata>>(module, "ProfileMetadataList");

  Record<zp::ProfileStep>(module, "ProfileStep", "One step of a tile's profiling plan.")
      .field("local_index", &zp::ProfileStep::local_index)
      .field("phase", &zp::ProfileStep::phase)
      .field("epoch", &zp::ProfileStep::epoch)
      .field("operation", &zp::ProfileStep::operation)
      .field("kind", &zp::ProfileStep::kind)
      .field("kernel", &zp::ProfileStep::kernel)
      .field("metadata", &zp::ProfileStep::metadata)
      .finish();
  bind_list<std::vector<zp::ProfileStep>>(module, "ProfileStepList");

  Record<zp::TileProfilePlan>(module, "TileProfilePlan", "The profiling plan of one tile.")
      .field("physical_tile", &zp::TileProfilePlan::physical_tile)
      .field("steps", &zp::TileProfilePlan::steps)
      .finish();
  bind_list<std::vector<zp::TileProfilePlan>>(module, "TileProfilePlanList");

  Record<zp::Application>(module, "Application", "An application package.")
      .field("compiler_version", &zp::Application::compiler_version)
      .field("tiles", &zp::Application::tiles)
      .field("inputs", &zp::Application::inputs)
      .field("outputs", &zp::Application::outputs)
      .field("weights", &zp::Application::weights)
      .field("host_exchange", &zp::Application::host_exchange)
      .field("entry_points", &zp::Application::entry_points)
      .field("device_config_writes", &zp::Application::device_config_writes)
      .field("profile_tiles", &zp::Application::profile_tiles)
      .finish()
      .def_static("read", &read_any<zp::Application>, py::arg("source"),
                  "Reads a package from a bytes-like object, or from the file at a str or path.")
      .def_static("read_file", [](const std::filesystem::path& path) {
        return released<zp::Application>([&] { return zp::Application::read_file(path); });
      }, py::arg("path"))
      .def("write", &write_bytes<zp::Application>, "The package as bytes.")
      .def("write_file", &write_file<zp::Application>, py::arg("path"),
           "Writes the package to a file, whole or not at all.")
      .def("validate", [](const zp::Application& app) { unwrap(app.validate()); },
           "Raises InvalidError for the first rule the package breaks.")
      .def("tile_image", [](const zp::Application& app, std::uint32_t tile) {
        auto image = released<std::vector<std::uint8_t>>([&] { return app.tile_image(tile); });
        return py::bytes(reinterpret_cast<const char*>(image.data()), image.size());
      }, py::arg("physical_tile"), "The tile's memory as loading it leaves it, from its lowest segment address.")
      .def_static("sample", &zp::sample, "The sample package.");

  Record<zp::CycleSample>(module, "CycleSample", "A step measured on a tile.")
      .field("step", &zp::CycleSample::step)
      .field("start_cycle", &zp::CycleSample::start_cycle)
      .field("end_cycle", &zp::CycleSample::end_cycle)
      .finish();
  bind_list<std::vector<zp::CycleSample>>(module, "CycleSampleList");

  Record<zp::TileProfile>(module, "TileProfile", "The samples of one tile.")
      .field("physical_tile", &zp::TileProfile::physical_tile)
      .field("samples", &zp::TileProfile::samples)
      .finish();
  bind_list<std::vector<zp::TileProfile>>(module, "TileProfileList");

  Record<zp::ProfileReport>(module, "ProfileReport", "Cycle samples measured per tile while a package runs.")
      .field("clock_hz", &zp::ProfileReport::clock_hz)
      .field("tiles", &zp::ProfileReport::tiles)
      .finish()
      .def_static("read", &read_any<zp::ProfileReport>, py::arg("source"),
                  "Reads a report from a bytes-like object, or from the file at a str or path.")
      .def_static("read_file", [](const std::filesystem::path& path) {
        return released<zp::ProfileReport>([&] { return zp::ProfileReport::read_file(path); });
      }, py::arg("path"))
      .def("write", &write_bytes<zp::ProfileReport>, "The report as bytes.")
      .def("write_file", &write_file<zp::ProfileReport>, py::arg("path"),
           "Writes the report to a file, whole or not at all.")
      .def_static("sample", &zp::sample_report, "A small, realistic report of running the sample package.");

  module.def("sample", &zp::sample, "The sample package.");
  module.def(
      "validate_host_batch_ends",
      [](const zp::HostCall& call, std::string_view direction, const std::vector<std::uint32_t>& ends,
         std::size_t slice_count) { unwrap(zp::validate_host_batch_ends(call, direction, ends, slice_count)); },
      py::arg("call"), py::arg("direction"), py::arg("ends"), py::arg("slice_count"),
      "Raises InvalidError unless `ends` are valid batch ends for `slice_count` slices.");
}

}  // namespace zeb::python
