// The module's binding functions, one per source file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <pybind11/pybind11.h>

#include <zeb/package.hpp>

namespace zeb::python {

void bind_record_lists(pybind11::module_& module);
void bind_records(pybind11::module_& module);
void bind_views(pybind11::module_& module);
void bind_identify(pybind11::module_& module);

// A Python index (negative counts from the end) as a position in `size`;
// IndexError with `message` when it is outside.
inline std::size_t position(std::ptrdiff_t index, std::size_t size, const char* message = "list index out of range") {
  const auto length = static_cast<std::ptrdiff_t>(size);
  if (index < 0) index += length;
  if (index < 0 || index >= length) throw pybind11::index_error(message);
  return static_cast<std::size_t>(index);
}

// Work that needs every class bound first (type names that name classes),
// run at the end of the module's initialisation.
void after_binding(std::function<void()> work);

// The name a bound C++ type has in Python (once it is bound).
template <class T>
std::string class_name() {
  return pybind11::type::of<T>().attr("__name__").template cast<std::string>();
}

// The type object `spelled` names ("int", "MutableSequence[Segment]"): the
// module's classes, the builtins, and typing's Iterable and MutableSequence.
pybind11::object type_object(const std::string& spelled);

// Records the Python type of attribute `name` of `cls` in its __annotations__
// (what inspect, editors and the type stubs read), once every class is bound.
inline void annotate(pybind11::handle cls, std::string name, std::function<std::string()> type) {
  after_binding([cls, name = std::move(name), type = std::move(type)] {
    if (!cls.attr("__dict__").contains("__annotations__")) cls.attr("__annotations__") = pybind11::dict();
    cls.attr("__annotations__")[pybind11::str(name)] = type_object(type());
  });
}

// What a sequence class holds, for the type stubs: `_element_type` names it.
inline void annotate_elements(pybind11::handle cls, std::function<std::string()> type) {
  after_binding([cls, type = std::move(type)] { cls.attr("_element_type") = type(); });
}

}  // namespace zeb::python
