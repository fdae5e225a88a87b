// identify(): what a file or buffer holds, before reading it as anything.
#include <filesystem>

#include <pybind11/stl/filesystem.h>

#include <zeb/package/identify.hpp>
#include <zeb/package/input_file.hpp>

#include "bindings.hpp"
#include "errors.hpp"

namespace zeb::python {
namespace {

namespace py = pybind11;
namespace zp = zeb::package;

// A file is looked at where it is (a regular file is mapped: only the few
// words identify() reads are touched); a pipe is read to its end.
zp::Result<zp::ContentKind> identify_file(const std::filesystem::path& path) {
  // `file` is a Result, so the error is moved out of it and handed on unchanged; nothing here
  // raises a Python exception, because identify_file is called with the interpreter lock released.
  auto file = zp::InputFile::open(path, false);
  if (!file) return std::unexpected(std::move(file.error()));
  if (!file->is_mapped()) {
    auto bytes = file->read_remaining();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return zp::identify(*bytes).kind;
  }
  // The kind is taken before unchanged() is asked, so the check covers the reading of the mapped
  // bytes; when it fails, the kind already found is dropped and the error returned instead.
  const zp::ContentKind kind = zp::identify(file->bytes()).kind;
  if (auto unchanged = file->unchanged(); !unchanged) return std::unexpected(std::move(unchanged.error()));
  return kind;
}

}  // namespace

// ContentKind is bound before the functions that use it, since pybind11 writes their signatures as
// they are defined and shows the C++ name of a type it does not know yet.
void bind_identify(py::module_& module) {
  py::enum_<zp::ContentKind>(module, "ContentKind", "What a file holds, as identify() tells.")
      .value("Empty", zp::ContentKind::Empty)
      .value("Json", zp::ContentKind::Json)
      .value("ApplicationPackage", zp::ContentKind::ApplicationPackage)
      .value("ProfileReport", zp::ContentKind::ProfileReport)
      .value("TruncatedMessage", zp::ContentKind::TruncatedMessage)
      .value("Unknown", zp::ContentKind::Unknown);
  module.def(
      "identify",
      [](const py::object& source) {
        // A str is taken as a path, never as content; content has to come as a bytes-like object.
        if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
          const auto path = source.cast<std::filesystem::path>();
          // Declared outside the inner block so that unwrap(), which may raise a Python exception,
          // runs after the lock is taken back.
          zp::Result<zp::ContentKind> kind;
          {
            py::gil_scoped_release unlocked;
            kind = identify_file(path);
          }
          return unwrap(std::move(kind));
        }
        const py::buffer_info info = py::reinterpret_borrow<py::buffer>(source).request();
        // `size` counts items, not bytes: a buffer of 3 four-byte integers gives 3 * 4 = 12 bytes.
        return zp::identify(
                   {static_cast<const std::uint8_t*>(info.ptr), static_cast<std::size_t>(info.size * info.itemsize)})
            .kind;
      },
      py::arg("source"),
      "What the file at a str or path, or a bytes-like object, holds: from its framing and root only, so a "
      "package and a report are told apart before either is read.");
  module.def(
      "describe", [](zp::ContentKind kind) { return std::string(zp::describe(kind)); }, py::arg("kind"),
      "A ContentKind in words: \"an application package\", \"a profile report\", ...");
}

}  // namespace zeb::python
