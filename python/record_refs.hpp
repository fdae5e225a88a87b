// Python objects for records and their lists: handles into a root's storage
// (handles.hpp says how they stay valid), and the conversions of Python
// values into records.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include <zeb/package.hpp>

#include "bindings.hpp"
#include "errors.hpp"
#include "handles.hpp"

namespace zeb::python {

namespace py = pybind11;

// A record, or a list of a record, as Python holds it.
template <class T>
struct Ref {
  std::shared_ptr<Anchor> anchor;

  [[nodiscard]] T& get() const {
    void* at = anchor->resolve();
    if (at == nullptr) {
      PyErr_SetString(PyExc_ReferenceError, "the record this refers to no longer exists");
      throw py::error_already_set();
    }
    return *static_cast<T*>(at);
  }
  [[nodiscard]] Path path_to(const Step& step) const {
    Path path = anchor->path;
    path.push_back(step);
    return path;
  }
  // A handle to what `step` reaches from here.
  template <class C>
  [[nodiscard]] Ref<C> child(const Step& step) const {
    return Ref<C>{std::make_shared<Anchor>(anchor->root, path_to(step))};
  }
};

// A new root owning `value`.
template <class T>
Ref<T> make_root(T value) {
  auto root = std::make_shared<Root>();
  root->storage = std::make_shared<T>(std::move(value));
  return Ref<T>{std::make_shared<Anchor>(std::move(root), Path{})};
}

template <class T>
struct is_vector : std::false_type {};
template <class E>
struct is_vector<std::vector<E>> : std::true_type {};

// Records are the classes bound as Ref<T>: every struct of the model.
template <class T>
inline constexpr bool is_record = std::is_class_v<T> && !is_vector<T>::value && !std::is_same_v<T, std::string>;

// Whether a Python value should be held as a handle: records and lists.
template <class T>
inline constexpr bool is_handled =
    is_record<T> || (is_vector<T>::value && !std::is_same_v<T, std::vector<std::uint8_t>>);

// The Python type of a record's field as the type stubs spell it: what reading
// it gives, or (`accepted`) what setting it takes.
template <class T>
std::string python_type(bool accepted = false) {
  if constexpr (std::is_same_v<T, std::string>) {
    return "str";
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return "bytes";
  } else if constexpr (is_vector<T>::value) {
    return (accepted ? "Iterable[" : "MutableSequence[") + python_type<typename T::value_type>() + "]";
  } else if constexpr (is_record<T>) {
    return class_name<Ref<T>>();
  } else if constexpr (std::is_enum_v<T>) {
    return class_name<T>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return "int";
  } else {
    return "float";
  }
}

[[noreturn]] inline void refuse(const char* what, py::handle value) {
  throw py::type_error(std::string(what) + ": cannot take " + py::repr(value).cast<std::string>());
}

// Any integer Python can index with (int, numpy's integers: whatever has
// __index__), bools apart, within T's range; anything else is a TypeError
// saying what is taken ("start_cycle: an int in 0..2**32-1, not -1"), a
// TypeError as before for out-of-range numbers too, which callers catch.
template <class T>
T integer_of(py::handle value, const char* what) {
  static_assert(std::is_unsigned_v<T>);
  const auto refuse_number = [&] {
    return py::type_error(std::string(what) + ": an int in 0..2**" + std::to_string(8 * sizeof(T)) + "-1, not " +
                          py::repr(value).cast<std::string>());
  };
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) throw refuse_number();
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  const unsigned long long number = PyLong_AsUnsignedLongLong(index.ptr());  // negative or too large: an error
  if (PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw refuse_number();
  }
  if (number > std::numeric_limits<T>::max()) throw refuse_number();
  return static_cast<T>(number);
}

// A Python value as a T, copied: a record handle of T, a sequence for a list,
// a str for text (bytes are refused), an int for a number.
template <class T>
T value_of(py::handle value, const char* what) {
  if constexpr (is_record<T> || is_vector<T>::value) {
    if (py::isinstance<Ref<T>>(value)) return value.cast<const Ref<T>&>().get();
  }
  if constexpr (std::is_same_v<T, std::string>) {
    if (!py::isinstance<py::str>(value)) refuse(what, value);
    return utf8_of(value, what);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    if (py::isinstance<py::str>(value) || !PyObject_CheckBuffer(value.ptr())) refuse(what, value);
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(value).request();
    const auto* begin = static_cast<const std::uint8_t*>(info.ptr);
    return T(begin, begin + info.size * info.itemsize);
  } else if constexpr (is_vector<T>::value) {
    using E = typename T::value_type;
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || !py::isinstance<py::iterable>(value)) {
      refuse(what, value);
    }
    T out;
    if (py::hasattr(value, "__len__")) out.reserve(py::len(value));
    for (py::handle item : value) out.push_back(value_of<E>(item, what));
    return out;
  } else if constexpr (is_record<T>) {
    refuse(what, value);
  } else {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      return integer_of<T>(value, what);
    }
    try {
      return value.cast<T>();
    } catch (const py::cast_error&) {
      refuse(what, value);
    }
  }
}

// A C++ value as Python sees it: records and lists become roots of their own.
template <class T>
py::object to_object(T value) {
  if constexpr (is_handled<T>) {
    return py::cast(make_root<T>(std::move(value)));
  } else {
    return py::cast(std::move(value));
  }
}

}  // namespace zeb::python
