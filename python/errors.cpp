/*
 * Creates the Python exception classes and turns library errors into raised Python exceptions.
 * `bind_errors` has to run before anything here raises, because the other functions reach the
 * classes through a shared pointer that it sets as its last step. Raising takes two steps: a
 * finished exception instance goes into Python's error indicator, then a C++ exception that picks
 * it up is thrown. The interpreter lock must be held throughout.
 */
#include "errors.hpp"

#include "bindings.hpp"

#include <map>
#include <sstream>

#include <zeb/package/text.hpp>
#include <zeb/package/text_form.hpp>

namespace zeb::python {
namespace {

namespace py = pybind11;

// Owning references, so the classes stay usable here even if Python code deletes the module's
// attributes.
struct Classes {
  py::object base, capnp, io, utf8, schema_enum, invalid;
};

// Set once at import; the module keeps the classes alive.
Classes* classes = nullptr;

// `bases` is one class or a tuple of them. The C call returns a new reference, hence the steal, or
// null with a Python error already set, which is passed on as a C++ exception.
py::object new_class(py::module_& module, const char* name, py::object bases, const char* doc) {
  const std::string qualified = std::string("zeb_package.") + name;
  py::object type =
      py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr));
  if (!type) throw py::error_already_set();
  module.attr(name) = type;
  return type;
}

// IoError for `code`, combined with the OSError subclass that Python
// itself raises for that errno (made once per subclass, on first use).
py::object io_class(int code) {
  // The cache is keyed by error number, and it also remembers numbers that have no subclass of
  // their own.
  static std::map<int, py::object>* made = new std::map<int, py::object>();  // lives as long as the module
  if (code == 0) return classes->io;
  if (auto found = made->find(code); found != made->end()) return found->second;
  const py::object os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
  // OSError chooses a subclass by number only when called as OSError itself, not through a class
  // derived from it, so a throwaway instance is made to learn which one applies. ENOENT gives
  // FileNotFoundError, and the class built below is then IoError_FileNotFoundError, caught by
  // handlers for either parent.
  const py::object standard = py::type::of(os_error(code, ""));
  py::object result = classes->io;
  if (!standard.is(os_error)) {
    const std::string name = "IoError_" + standard.attr("__name__").cast<std::string>();
    const std::string qualified = "zeb_package." + name;
    result = py::reinterpret_steal<py::object>(
        PyErr_NewException(qualified.c_str(), py::make_tuple(classes->io, standard).ptr(), nullptr));
    if (!result) throw py::error_already_set();
  }
  made->emplace(code, result);
  return result;
}

}  // namespace

void bind_errors(py::module_& module) {
  // Static, because `classes` points at it after this function returns and because `annotate`
  // queues bare handles that do not keep a class alive themselves.
  static Classes made;
  made.base = new_class(module, "PackageError", py::reinterpret_borrow<py::object>(PyExc_Exception),
                        "A package or report could not be read, written, validated or imaged.");
  const auto under_base = [&](const char* name, const char* doc) {
    return new_class(module, name, py::make_tuple(made.base), doc);
  };
  made.capnp = under_base("CapnpError", "The message layer refused the bytes (malformed, truncated, over limits).");
  made.io = new_class(module, "IoError", py::make_tuple(made.base, py::reinterpret_borrow<py::object>(PyExc_OSError)),
                      "An operating-system error; errno, strerror and filename as for OSError.");
  made.utf8 = under_base("Utf8Error", "Text that is not UTF-8: valid_up_to, error_len (None: cut short).");
  made.schema_enum = under_base("SchemaEnumError", "A step kind number the schema does not define: value.");
  made.invalid = under_base("InvalidError", "The package breaks a rule: message.");
  // A condition of ours has no errno: shown as "MESSAGE: 'FILE'", where
  // OSError would show "[Errno None] MESSAGE: 'FILE'".
  const py::object os_error_str = py::reinterpret_borrow<py::object>(PyExc_OSError).attr("__str__");
  // Set on IoError, so the combined classes from `io_class` inherit it. `os_error_str` was taken
  // from OSError, so calling it does not come back here.
  made.io.attr("__str__") = py::cpp_function(
      [os_error_str](const py::object& self) -> py::object {
        if (!self.attr("errno").is_none() || self.attr("strerror").is_none()) return os_error_str(self);
        const py::object filename = self.attr("filename");
        if (filename.is_none()) return self.attr("strerror");
        return py::str("{}: {!r}").format(self.attr("strerror"), filename);
      },
      py::is_method(made.io), py::name("__str__"));
  // The attributes raise() gives them, for the type stubs.
  annotate(made.utf8, "valid_up_to", [] { return "int"; });
  annotate(made.utf8, "error_len", [] { return "int | None"; });
  annotate(made.schema_enum, "value", [] { return "int"; });
  annotate(made.invalid, "message", [] { return "str"; });
  // Assigned once every member is filled; until then the pointer is null and the raising functions
  // cannot be used.
  classes = &made;
}

// Builds one instance according to which alternative the error holds, and adds the details as
// attributes where OSError's constructor does not. The last branch takes every alternative not
// named before it, so a newly added kind would surface as CapnpError until it gets its own branch.
void raise(const package::PackageError& error) {
  const std::string text = error.message();
  py::object exception;
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, package::PackageError::Io>) {
          // OSError's own constructor fills errno, strerror and filename.
          // As os.fsdecode gives it: a name that is not UTF-8 keeps its
          // bytes as surrogates, and os.fsencode gives them back.
          const py::object filename =
              value.path.empty() ? py::none()
                                 : py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
                                       value.path.c_str(), static_cast<Py_ssize_t>(value.path.native().size())));
          // An absent path gives None, which is a real object and passes; only a failed decode
          // leaves this null.
          if (!filename) throw py::error_already_set();
          // An operating-system error number picks OSError's own subclass
          // too (FileNotFoundError, PermissionError, ...); a condition of
          // ours has no number.
          const bool system =
              value.code.category() == std::generic_category() || value.code.category() == std::system_category();
          // Code 0 selects plain IoError, and errno is then None, the case its `__str__` handles.
          exception = io_class(system ? value.code.value() : 0)(
              system ? py::object(py::int_(value.code.value())) : py::none(), value.code.message(), filename);
        } else if constexpr (std::is_same_v<T, package::PackageError::Utf8>) {
          exception = classes->utf8(text);
          exception.attr("valid_up_to") = value.valid_up_to;
          exception.attr("error_len") = value.error_len ? py::object(py::int_(*value.error_len)) : py::none();
        } else if constexpr (std::is_same_v<T, package::PackageError::SchemaEnum>) {
          exception = classes->schema_enum(text);
          exception.attr("value") = value.value;
        } else if constexpr (std::is_same_v<T, package::PackageError::Invalid>) {
          exception = classes->invalid(text);
          exception.attr("message") = value.message;
        } else {
          exception = classes->capnp(text);
        }
      },
      error.value);
  // The type is read from the instance because an IoError may be of a combined class. The
  // indicator must be set before the throw, since `error_already_set` takes the current Python
  // error when constructed.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

// Returns without raising when the error is of another kind, the file cannot be opened or mapped,
// or no reason is found, which leaves the original error for the caller to report.
void refuse_no_message(const package::PackageError& error, const std::optional<std::filesystem::path>& path,
                       std::span<const std::uint8_t> bytes, package::ContentKind wanted) {
  if (!std::holds_alternative<package::PackageError::Capnp>(error.value)) return;
  std::optional<package::InputFile> file;
  if (path) {
    auto opened = package::InputFile::open(*path, false);
    if (!opened || !opened->is_mapped()) return;
    // `bytes` is only a view, so the file is moved into the outer optional to keep its mapping
    // alive until `refusal` has read it.
    file.emplace(std::move(*opened));
    bytes = file->bytes();
  }
  const char* why = package::refusal(bytes, wanted);
  if (why == nullptr) return;
  const py::object exception = classes->capnp(why);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

std::string utf8_of(py::handle text, const char* what) {
  Py_ssize_t size = 0;
  // The buffer belongs to the str, so it is copied out; passing the size keeps embedded NUL
  // characters.
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size); utf8 != nullptr) {
    return {utf8, static_cast<std::size_t>(size)};
  }
  // The failed conversion left a Python error set, which must be cleared before the calls below.
  // For "a" followed by U+D800 the encoding gives the bytes 61 ED A0 80, where valid UTF-8 ends
  // after the first.
  PyErr_Clear();
  // The surrogates kept as bytes, for the library's own account of where
  // the text stops being UTF-8.
  const std::string bytes =
      py::bytes(py::reinterpret_borrow<py::object>(text).attr("encode")("utf-8", "surrogatepass"));
  package::PackageError::Utf8 error = package::find_utf8_error(bytes).value_or(package::PackageError::Utf8{});
  error.field = what;
  // `raise` does not return, so no value is needed on this path.
  raise(package::PackageError{std::move(error)});
}

}  // namespace zeb::python
