// The records as Python classes: the C++ field names and defaults, keyword
// construction, equality, and the diagnostic text form as repr.
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <pybind11/operators.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <zeb/package/text_form.hpp>
#include <zeb/profile/grouping.hpp>
#include <zeb/profile/timeline.hpp>

#include "errors.hpp"
#include "bindings.hpp"
#include "record_refs.hpp"

#include <zeb/package/fields.hpp>

namespace zeb::python {
namespace {

namespace zp = zeb::package;
using zp::PackageError;
using zp::Result;

template <class T>
std::string text_form(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Type erasure lets one map hold the setters of fields whose types differ. A setter works on a
// plain T that is still being built, not on a Ref, so it has no handles to care for; assigning to
// a live record goes through the property setter in field() instead.
template <class T>
using Setter = std::function<void(T&, py::handle)>;

// A record class: each field a read-write attribute, and a constructor that
// takes any of them as keyword arguments (the rest keep their defaults).
// Fields holding records or lists hand out handles into this record.
template <class T>
class Record {
 public:
  // The Python class wraps Ref<T>, not T, so every instance is a handle. A binding that returns a
  // record has to pass it through make_root() or child() first.
  Record(py::module_& module, const char* name, const char* doc) : class_(module, name, doc) {}

  // The pointer `name` is captured as it is by the setters below, so it must outlive the class: a
  // literal or other static, null-terminated text.
  template <auto Member>
  Record& field(const char* name) {
    using F = typename member_traits<decltype(Member)>::value;
    // emplace() keeps the first entry, so a second field with the same name would not replace this
    // setter.
    setters_->emplace(name, [name](T& record, py::handle value) { record.*Member = value_of<F>(value, name); });
    class_.def_property(
        name,
        [](const Ref<T>& self) -> py::object {
          // Each read makes a new Python object, so `tile.segments is tile.segments` is False
          // although both share the same storage. Nothing is resolved here: the handle only adds
          // one step to this record's path, and a stale path shows up as ReferenceError when the
          // handle is used.
          if constexpr (is_handled<F>) {
            return py::cast(self.template child<F>(field_step<Member>()));
          } else if constexpr (std::is_same_v<F, std::vector<std::uint8_t>>) {
            // Bytes are copied out, not shared: a change to the data has to be assigned back as a
            // whole.
            const F& bytes = self.get().*Member;
            return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          } else {
            return py::cast(self.get().*Member);
          }
        },
        [name](const Ref<T>& self, py::handle value) {
          // A value that is refused throws here, before the field or any handle has changed.
          // Converting an iterable can also run Python code that alters this very record, which is
          // why self.get() is called only afterwards and no reference is held across this line.
          F converted = value_of<F>(value, name);  // first: `value` may live under this field
          // Handles at or under the field leave with the old value. After `old = app.tiles;
          // app.tiles = []`, `old` still holds the former tiles, in a root of its own. If there
          // were such handles, the field is left moved-from until the next line fills it. Plain
          // values have no handles, so they skip this.
          if constexpr (is_handled<F>) detach(*self.anchor, self.path_to(field_step<Member>()));
          self.get().*Member = std::move(converted);
        });
    // This is the type a read gives, such as MutableSequence[Segment]; finish() puts the wider
    // accepted type, Iterable[Segment], into the constructor's signature.
    annotate(class_, name, [] { return python_type<F>(); });
    return *this;
  }

  // Every field, as the record's description lists them.
  Record& fields() {
    // field() needs the member pointer as a template argument, so it is taken from the type of
    // each description entry and not from the entry `f` itself.
    std::apply([&](const auto&... f) { (field<std::remove_cvref_t<decltype(f)>::member>(f.name.data()), ...); },
               zp::fields::Shape<T>::fields);
    return *this;
  }

  // Adds what every record class shares and returns the class for further methods. The reference
  // points into this builder: when the Record is a temporary, as in bind_records(), the chained
  // calls must end within the same statement.
  py::class_<Ref<T>>& finish() {
    // The lambda shares ownership of the setters, because the builder is gone by the time Python
    // constructs a record.
    class_.def(py::init([setters = setters_](const py::kwargs& kwargs) {
      return from_fields(*setters, kwargs, [](const std::string& name) {
        return py::type_error("unexpected keyword argument '" + name + "'");
      });
    }));
    // Compares contents, not places: handles into different roots are equal when their records
    // are. For another type, NotImplemented lets Python ask the other operand and then fall back
    // to identity, so `segment == 3` is False and not an error.
    class_.def("__eq__", [](const Ref<T>& self, py::handle other) -> py::object {
      if (!py::isinstance<Ref<T>>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
      return py::bool_(self.get() == other.cast<const Ref<T>&>().get());
    });
    class_.attr("__hash__") = py::none();  // mutable: not hashable, like a list
    // Records are values: a copy, shallow or deep, is a whole new record
    // (nothing inside is shared), and pickling keeps every field.
    class_.def("__copy__", [](const Ref<T>& self) { return make_root<T>(self.get()); });
    class_.def("__deepcopy__", [](const Ref<T>& self, py::handle /*memo*/) { return make_root<T>(self.get()); });
    class_.def(py::pickle(
        [](const py::object& self) {
          // Nested records stay objects of their own classes in the state, so pickle goes on to
          // them through their own version of this function.
          py::dict state;
          std::apply([&](const auto&... f) { ((state[f.name.data()] = plain_value(self, f)), ...); },
                     zp::fields::Shape<T>::fields);
          return state;
        },
        [setters = setters_](const py::dict& state) {
          // Unpickling uses the constructor's setters and so its checks. A field absent from the
          // state keeps its default; an unknown one is a ValueError here, where the constructor
          // raises TypeError.
          return from_fields(*setters, state, [](const std::string& name) {
            return py::value_error("unexpected field '" + name + "' in the pickled state");
          });
        }));
    class_.def("__repr__", [](const Ref<T>& self) { return text_form(self.get()); });
    // inspect.signature() and help() show the keywords, their types and
    // their defaults (made once every class is bound, as the types name them).
    after_binding([cls = py::object(class_)]() mutable {
      const py::module_ inspect = py::module_::import("inspect");
      const py::object parameter = inspect.attr("Parameter");
      // Reading the defaults from a default-made record keeps the signature in step with the C++
      // initialisers.
      const py::object defaults = py::cast(make_root<T>(T{}));
      py::list parameters;
      std::apply(
          [&](const auto&... f) {
            (parameters.append(parameter(
                 f.name.data(), parameter.attr("KEYWORD_ONLY"), py::arg("default") = plain_value(defaults, f),
                 py::arg("annotation") =
                     type_object(python_type<std::remove_cvref_t<decltype(f.get(std::declval<T&>()))>>(true)))),
             ...);
          },
          zp::fields::Shape<T>::fields);
      // Without this, inspect would see only the bound `**kwargs` and none of the field names.
      cls.attr("__signature__") = inspect.attr("Signature")(parameters);
    });
    return class_;
  }

 private:
  // A record made from name-value pairs through the field setters; a name
  // that is no field raises what `unknown` makes of it.
  template <class Pairs, class Unknown>
  static Ref<T> from_fields(const std::map<std::string, Setter<T>>& setters, const Pairs& pairs, Unknown&& unknown) {
    // Starts from the C++ defaults, so only the named fields change. If a setter throws, the
    // half-built record is dropped and Python never sees it.
    T record;
    for (const auto& [key, value] : pairs) {
      const auto name = py::cast<std::string>(key);
      const auto found = setters.find(name);
      // `unknown` only builds the exception; it is thrown here, so each caller picks the Python
      // type.
      if (found == setters.end()) throw unknown(name);
      found->second(record, value);
    }
    return make_root<T>(std::move(record));
  }

  // Field `f` of `record` as a plain value: a list field, which is a handle
  // into the record, as a Python list of its elements.
  template <class Field>
  static py::object plain_value(const py::object& record, const Field& f) {
    using F = std::remove_cvref_t<decltype(f.get(std::declval<T&>()))>;
    // Going through the Python attribute reuses the getter's conversions: bytes, enums and nested
    // records arrive as a user would read them.
    py::object value = record.attr(f.name.data());
    if constexpr (is_vector<F>::value && !std::is_same_v<F, std::vector<std::uint8_t>>) return py::list(value);
    return value;
  }

  py::class_<Ref<T>> class_;
  // Shared with the constructor and unpickling lambdas, which outlive this builder.
  std::shared_ptr<std::map<std::string, Setter<T>>> setters_ = std::make_shared<std::map<std::string, Setter<T>>>();
};

// Reads from a bytes-like object, or from a file when given a str or path.
// The work runs with the interpreter lock released: it touches no Python object.
template <class T>
Ref<T> read_any(const py::object& source) {
  // A placeholder, since a Result needs some value to start with: both branches below assign it or
  // throw.
  Result<T> result = std::unexpected(PackageError{PackageError::Invalid{}});
  std::optional<std::filesystem::path> path;
  // Declared out here so that the buffer stays exported while the lock is released, and until
  // refuse_no_message() has looked at `bytes`. It is let go at the end of the function, with the
  // lock held again.
  std::optional<py::buffer_info> info;
  std::span<const std::uint8_t> bytes;
  if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
    // The conversion calls into Python, so it comes before the lock is released.
    path = source.cast<std::filesystem::path>();
    py::gil_scoped_release unlocked;
    result = T::read_file(*path);
  } else {
    info = py::reinterpret_borrow<py::buffer>(source).request();
    // The length is in bytes: 10 items of 4 bytes give 40.
    bytes = {static_cast<const std::uint8_t*>(info->ptr), static_cast<std::size_t>(info->size * info->itemsize)};
    py::gil_scoped_release unlocked;
    result = T::read(bytes);
  }
  if (!result) {
    // Just one of `path` and `bytes` is filled, depending on the source. When this returns,
    // unwrap() below raises the ordinary exception for the error. The lock is back by now, as both
    // need it to raise.
    refuse_no_message(
        result.error(), path, bytes,
        std::is_same_v<T, zp::Application> ? zp::ContentKind::ApplicationPackage : zp::ContentKind::ProfileReport);
  }
  return make_root<T>(unwrap(std::move(result)));
}

// Writing keeps the interpreter lock: another Python thread must not change
// the records while they are encoded.
template <class T>
py::bytes write_bytes(const Ref<T>& record) {
  std::vector<std::uint8_t> out;
  // A failed write raises here, before a bytes object is made.
  unwrap(record.get().write(out));
  return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

template <class T>
void write_file(const Ref<T>& record, const std::filesystem::path& path) {
  unwrap(record.get().write_file(path));
}

}  // namespace

void bind_records(py::module_& module) {
  py::enum_<zp::ProfileStepKind> kinds(module, "ProfileStepKind", "What a tile does during a profile step.");
  // Python gets exactly the kinds listed in step_kinds; a kind left out there would have no
  // member.
  for (const zp::ProfileStepKind kind : zp::step_kinds) kinds.value(zp::name(kind), kind);

  // The order of these classes is free where fields refer to each other, since type names are
  // looked up only after all are bound.
  Record<zp::Segment>(module, "Segment", "A loadable memory segment of one tile.").fields().finish();

  Record<zp::TileImage>(module, "TileImage", "The executable image of one tile.").fields().finish();

  Record<zp::RegionSlice>(module, "RegionSlice", "Where a piece of a tensor lies in tile memory.").fields().finish();

  Record<zp::Binding>(module, "Binding", "A host-visible tensor and its slices.").fields().finish();

  Record<zp::HostPage>(module, "HostPage", "A page of the host exchange.").fields().finish();

  Record<zp::HostSlice>(module, "HostSlice", "A piece of a host page.").fields().finish();

  Record<zp::HostCall>(module, "HostCall", "A call the host makes through the exchange.").fields().finish();

  Record<zp::HostExchange>(module, "HostExchange", "The host exchange: pages, attach order and calls.")
      .fields()
      .finish();

  Record<zp::EntryPoint>(module, "EntryPoint", "A named entry point.").fields().finish();

  Record<zp::DeviceConfigWrite>(module, "DeviceConfigWrite", "A device configuration register write.")
      .fields()
      .finish();

  Record<zp::ProfileMetadata>(module, "ProfileMetadata", "A name and value attached to a profile step.")
      .fields()
      .finish();

  Record<zp::ProfileStep>(module, "ProfileStep", "One step of a tile's profiling plan.").fields().finish();

  Record<zp::TileProfilePlan>(module, "TileProfilePlan", "The profiling plan of one tile.").fields().finish();

  Record<zp::Application>(module, "Application", "An application package.")
      .fields()
      .finish()
      .def_static("read", &read_any<zp::Application>, py::arg("source"),
                  "Reads a package from a bytes-like object, or from the file at a str or path.")
      .def_static(
          "read_file", [](const py::object& path) { return read_any<zp::Application>(path); }, py::arg("path"))
      .def("write", &write_bytes<zp::Application>, "The package as bytes.")
      .def("write_file", &write_file<zp::Application>, py::arg("path"),
           "Writes the package to a file, whole or not at all.")
      .def(
          "validate", [](const Ref<zp::Application>& app) { unwrap(app.get().validate()); },
          "Raises InvalidError for the first rule the package breaks.")
      .def(
          "tile_image",
          [](const Ref<zp::Application>& app, std::uint32_t tile) {
            auto image = unwrap(app.get().tile_image(tile));
            return py::bytes(reinterpret_cast<const char*>(image.data()), image.size());
          },
          py::arg("physical_tile"), "The tile's memory as loading it leaves it, from its lowest segment address.")
      .def_static("sample", [] { return make_root(zp::sample()); }, "The sample package.");

  Record<zp::CycleSample>(module, "CycleSample", "A step measured on a tile.").fields().finish();

  Record<zp::TileProfile>(module, "TileProfile", "The samples of one tile.").fields().finish();

  Record<zp::ProfileReport>(module, "ProfileReport", "Cycle samples measured per tile while a package runs.")
      .fields()
      .finish()
      .def_static("read", &read_any<zp::ProfileReport>, py::arg("source"),
                  "Reads a report from a bytes-like object, or from the file at a str or path.")
      .def_static(
          "read_file", [](const py::object& path) { return read_any<zp::ProfileReport>(path); }, py::arg("path"))
      .def("write", &write_bytes<zp::ProfileReport>, "The report as bytes.")
      .def("write_file", &write_file<zp::ProfileReport>, py::arg("path"),
           "Writes the report to a file, whole or not at all.")
      .def_static(
          "sample", [] { return make_root(zp::sample_report()); },
          "A small, realistic report of running the sample package.");

  // Each call makes a new root, so changing one sample leaves the next untouched.
  module.def("sample", [] { return make_root(zp::sample()); }, "The sample package.");
  module.def(
      "quote_text", [](const py::object& text) { return zp::quote_text(utf8_of(text, "text")); }, py::arg("text"),
      "`text` in double quotes, control bytes, backslashes and quotes escaped: as zebpkg quotes names in its "
      "messages.");
  module.def(
      "shown_name",
      [](const py::object& name, const py::object& what) {
        return zp::shown_name(utf8_of(name, "name"), utf8_of(what, "what"));
      },
      py::arg("name"), py::arg("what"),
      "A kernel or operation name (`what`: 'kernel' or 'operation') as zebpkg shows it to people: an empty one as "
      "'(no kernel)' or '(no operation)', a name spelled like one of those in quotes.");
  module.def("clock_text", &zp::clock_text, py::arg("hz"),
             "A clock as zebpkg says it: '500000000 Hz', or 'an unknown clock (0 Hz)'.");
  module.def(
      "compared_how", [](bool timed) { return std::string(zp::compared_how(timed)); }, py::arg("timed"),
      "How runs at different clocks were compared, in zebpkg's words.");
  module.def(
      "grouping_names",
      [] {
        // This vector type is not one of the opaque record lists, so pybind11 copies it into an
        // ordinary Python list.
        std::vector<std::string> names;
        for (const zeb::profile::GroupingInfo& g : zeb::profile::groupings) names.emplace_back(g.name);
        return names;
      },
      "What samples group by, as zebpkg profile summary --by names them, in its order.");
  module.def("repeated_tile_text", &zeb::profile::repeated_tile_text, py::arg("tile"),
             "What zebpkg says of a report that names physical tile `tile` twice (ProfileReportView.repeated_tile()).");
  module.def(
      "no_sample_text", [] { return std::string(zp::no_sample_text()); },
      "What a gate says of a report without a single sample, in zebpkg's words.");
  module.def(
      "validate_host_batch_ends",
      [](const Ref<zp::HostCall>& call, std::string_view direction, const py::object& ends, std::size_t slice_count) {
        // Takes a list handle or any iterable of ints, each checked for range: 2**32 is refused
        // with a TypeError that names `ends`. It runs before call.get(), as iterating may run
        // Python code that moves the record.
        const auto values = value_of<std::vector<std::uint32_t>>(ends, "ends");
        unwrap(zp::validate_host_batch_ends(call.get(), direction, values, slice_count));
      },
      py::arg("call"), py::arg("direction"), py::arg("ends"), py::arg("slice_count"),
      "Raises InvalidError unless `ends` are valid batch ends for `slice_count` slices.");
}

}  // namespace zeb::python
