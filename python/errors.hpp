// The module's exceptions: PackageError and one subclass per kind of
// zeb::package::PackageError, raised from a failed Result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include <pybind11/pybind11.h>

#include <zeb/package.hpp>

namespace zeb::python {

// Creates PackageError, CapnpError, IoError (also an OSError), Utf8Error,
// SchemaEnumError and InvalidError in `module`.
void bind_errors(pybind11::module_& module);

// Raises the Python exception for `error` (throws pybind11::error_already_set).
[[noreturn]] void raise(const package::PackageError& error);

// Where the message layer refused (`error`) an input that holds no message
// (a JSON document, a text), raises CapnpError in identify's refusal()
// words, zebpkg's, for a reader of `wanted`; else returns. A file is looked
// at again where it can be mapped (a pipe's bytes are gone): its first words.
void refuse_no_message(const package::PackageError& error, const std::optional<std::filesystem::path>& path,
                       std::span<const std::uint8_t> bytes, package::ContentKind wanted);

// A str as UTF-8; one that has none (a lone surrogate) raises Utf8Error
// naming the field (`what`) and where the text goes wrong.
[[nodiscard]] std::string utf8_of(pybind11::handle text, const char* what);

// The value of a Result, or the exception for its error.
template <class T>
T unwrap(package::Result<T>&& result) {
  if (!result) raise(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace zeb::python
