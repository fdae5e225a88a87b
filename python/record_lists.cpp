// The lists inside records as Python sequences: handles into the record's
// storage that behave like a Python list of its elements (mutable in place,
// elements handed out as handles that follow their element).
#include <cstddef>
#include <string>

#include "errors.hpp"
#include "record_refs.hpp"

namespace zeb::python {
namespace {

namespace zp = zeb::package;

// Gives Python list behaviour to the vectors inside records, one Python class per element type. A
// List holds an anchor, not the vector, and looks the storage up on each use, so it raises
// ReferenceError once its record is gone. Reads go through element(). Changes first turn the
// Python value into C++ elements and then go through splice(), the one place that alters the
// vector, because handles to elements have to be told of moved positions. A method that changed
// the vector directly would leave those handles pointing at the wrong elements.
template <class E>
using List = Ref<std::vector<E>>;

// The element at `index`: a handle for records, a copy for numbers.
template <class E>
py::object element(const List<E>& list, std::size_t index) {
  // The index is not checked here, so callers pass one below the current size. For a record only a
  // path is built and the element itself is not touched; a number is read at once and no longer
  // follows the list.
  if constexpr (is_record<E>) {
    return py::cast(list.template child<E>(element_step<E>(index)));
  } else {
    return py::cast(list.get()[index]);
  }
}

// Replaces positions [first, last) with `values`, keeping handles with their elements.
template <class E>
void splice(const List<E>& list, std::size_t first, std::size_t last, std::vector<E> values) {
  // The anchors are updated while the vector still has its old layout, and `values.size()` is read
  // before the elements are moved out. For [a, b, c, d], splice(1, 3, {x}) erases b and c, giving
  // [a, d], then inserts x at 1, giving [a, x, d]; a handle to d goes from position 3 to 2.
  replace_positions<E>(*list.anchor, list.anchor->path, first, last, values.size());
  auto& items = list.get();
  const auto begin = items.begin() + static_cast<std::ptrdiff_t>(first);
  items.erase(begin, items.begin() + static_cast<std::ptrdiff_t>(last));
  // The position is worked out anew from items.begin(), because erase() invalidates iterators from
  // the erased point on.
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(values.begin()),
               std::make_move_iterator(values.end()));
}

// A position in a list, not a vector iterator, which a change of the list during the loop could
// invalidate. The size is read again at each step, so elements appended while looping are visited
// too.
template <class E>
struct Iterator {
  List<E> list;
  std::size_t next = 0;
};

// Registers the iterator class and the list class for E. The methods take the list as const
// because the handle stays the same; what changes is the storage it refers to.
template <class E>
void bind_list(py::module_& module, const char* name) {
  const std::string iterator_name = std::string(name) + "Iterator";
  py::class_<Iterator<E>>(module, iterator_name.c_str())
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", [](Iterator<E>& it) {
        // The check comes before element(), which does not test its index. An empty list stops at
        // the first call.
        if (it.next >= it.list.get().size()) throw py::stop_iteration();
        return element(it.list, it.next++);
      });

  py::class_<List<E>>(module, name, "A list inside a record: changes change the record.")
      .def("__len__", [](const List<E>& list) { return list.get().size(); })
      .def("__iter__", [](const List<E>& list) { return Iterator<E>{list, 0}; })
      .def("__getitem__",
           [](const List<E>& list, std::ptrdiff_t index) { return element(list, position(index, list.get().size())); })
      .def("__getitem__",
           [](const List<E>& list, const py::slice& slice) {
             std::size_t start = 0, stop = 0, step = 0, count = 0;
             if (!slice.compute(list.get().size(), &start, &stop, &step, &count)) throw py::error_already_set();
             py::list out;
             // The sizes are unsigned, and a negative step works by wrapping around: [::-1] on 4
             // elements starts at 3 with count 4 and visits 3, 2, 1, 0. `count` ends the loop,
             // since comparing `start` with `stop` would not work for both directions. The result
             // is a plain Python list, but records in it are still handles into this one.
             for (std::size_t i = 0; i < count; ++i, start += step) out.append(element(list, start));
             return out;
           })
      .def("__setitem__",
           [](const List<E>& list, std::ptrdiff_t index, py::handle value) {
             // Converted before the size is read: conversion can run Python code, such as an
             // __index__ method, that changes this very list. A refused value raises TypeError
             // with the list untouched.
             E converted = value_of<E>(value, "list item");
             const std::size_t at = position(index, list.get().size());
             std::vector<E> one;
             one.push_back(std::move(converted));
             splice(list, at, at + 1, std::move(one));
           })
      .def("__setitem__",
           [](const List<E>& list, const py::slice& slice, py::handle values) {
             auto converted = value_of<std::vector<E>>(values, "list slice");
             std::size_t start = 0, stop = 0, step = 0, count = 0;
             if (!slice.compute(list.get().size(), &start, &stop, &step, &count)) throw py::error_already_set();
             // The end is start + count, not `stop`, which may lie before `start`: [3:1] on 5
             // elements has count 0, so the values are inserted at 3. With step 1 the number of
             // values is free, and the list grows or shrinks.
             if (step == 1) return splice(list, start, start + count, std::move(converted));
             // Other steps name separate positions, so each needs exactly one value: [::2] on 5
             // elements takes 3. This is checked before the first splice, so that a mismatch
             // changes nothing.
             if (converted.size() != count) {
               throw py::value_error("attempt to assign sequence of size " + std::to_string(converted.size()) +
                                     " to extended slice of size " + std::to_string(count));
             }
             for (std::size_t i = 0; i < count; ++i, start += step) {
               // Each splice swaps one element for one, so the remaining positions stay valid in
               // whichever direction the step goes.
               std::vector<E> one;
               one.push_back(std::move(converted[i]));
               splice(list, start, start + 1, std::move(one));
             }
           })
      .def("__delitem__",
           [](const List<E>& list, std::ptrdiff_t index) {
             const std::size_t at = position(index, list.get().size());
             splice(list, at, at + 1, {});
           })
      .def("__delitem__",
           [](const List<E>& list, const py::slice& slice) {
             std::size_t start = 0, stop = 0, step = 0, count = 0;
             if (!slice.compute(list.get().size(), &start, &stop, &step, &count)) throw py::error_already_set();
             if (step == 1) return splice(list, start, start + count, {});
             // From the last position down, so that the earlier ones stay where they are.
             for (std::size_t i = count; i-- > 0;) splice(list, start + i * step, start + i * step + 1, {});
           })
      .def(
          "append",
          [](const List<E>& list, py::handle value) {
            E converted = value_of<E>(value, "list item");
            const std::size_t end = list.get().size();
            std::vector<E> one;
            one.push_back(std::move(converted));
            splice(list, end, end, std::move(one));
          },
          py::arg("value"))
      .def(
          "extend",
          [](const List<E>& list, py::handle values) {
            // value_of() copies the elements out first, so extending a list with itself adds the
            // old elements once and then ends.
            auto converted = value_of<std::vector<E>>(values, "list items");
            const std::size_t end = list.get().size();
            splice(list, end, end, std::move(converted));
          },
          py::arg("values"))
      .def("__iadd__",
           [](const List<E>& list, py::handle values) {
             auto converted = value_of<std::vector<E>>(values, "list items");
             const std::size_t end = list.get().size();
             splice(list, end, end, std::move(converted));
             // Python assigns what `+=` returns back to its target. The returned handle shares
             // this one's anchor, so the name goes on referring to the record's storage.
             return list;
           })
      .def(
          "insert",
          [](const List<E>& list, std::ptrdiff_t index, py::handle value) {
            E converted = value_of<E>(value, "list item");
            const auto size = static_cast<std::ptrdiff_t>(list.get().size());
            // Out-of-range indexes are clamped, not refused, as Python's insert does. With 3
            // elements, -1 becomes 2 (before the last), -5 becomes -2 and then 0, and 10 becomes 3
            // (the end).
            if (index < 0) index = std::max<std::ptrdiff_t>(0, index + size);
            const auto at = static_cast<std::size_t>(std::min(index, size));
            std::vector<E> one;
            one.push_back(std::move(converted));
            splice(list, at, at, std::move(one));
          },
          py::arg("index"), py::arg("value"))
      .def(
          "pop",
          [](const List<E>& list, std::ptrdiff_t index) {
            const std::size_t at = position(index, list.get().size());
            py::object taken = element(list, at);  // a handle: removing the element detaches it
            splice(list, at, at + 1, {});
            return taken;
          },
          py::arg("index") = -1)
      .def("clear", [](const List<E>& list) { splice(list, 0, list.get().size(), {}); })
      .def("index",
           [](const List<E>& list, py::handle value) {
             const E wanted = value_of<E>(value, "list item");
             const auto& items = list.get();
             for (std::size_t i = 0; i < items.size(); ++i) {
               // Records are compared by value, so the first equal element is found even if
               // `value` is a handle to a later one or to another record.
               if (items[i] == wanted) return i;
             }
             throw py::value_error("value is not in list");
           })
      .def("count",
           [](const List<E>& list, py::handle value) {
             const E wanted = value_of<E>(value, "list item");
             return static_cast<std::size_t>(std::count(list.get().begin(), list.get().end(), wanted));
           })
      .def("remove",
           [](const List<E>& list, py::handle value) {
             const E wanted = value_of<E>(value, "list item");
             const auto& items = list.get();
             const auto found = std::find(items.begin(), items.end(), wanted);
             if (found == items.end()) throw py::value_error("value is not in list");
             const auto at = static_cast<std::size_t>(found - items.begin());
             splice(list, at, at + 1, {});
           })
      .def("__contains__",
           [](const List<E>& list, py::handle value) {
             // A value of another kind, such as a str, is answered with False here, before
             // value_of() could raise TypeError for it.
             if constexpr (is_record<E>) {
               if (!py::isinstance<Ref<E>>(value)) return false;
             } else {
               if (!py::isinstance<py::int_>(value)) return false;
             }
             const auto& items = list.get();
             return std::find(items.begin(), items.end(), value_of<E>(value, "list item")) != items.end();
           })
      .def("__eq__",
           [](const List<E>& list, py::handle other) -> py::object {
             if (!py::isinstance<List<E>>(other) && !py::isinstance<py::list>(other) &&
                 !py::isinstance<py::tuple>(other)) {
               // NotImplemented lets Python try the other operand's comparison before it settles
               // on unequal.
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             try {
               return py::bool_(list.get() == value_of<std::vector<E>>(other, "list"));
             } catch (const py::type_error&) {
               // A sequence with an item that E cannot hold, such as [1, "a"] against a
               // UInt32List, cannot be equal, so the refusal becomes False.
               return py::bool_(false);
             }
           })
      .def("__repr__", [](const List<E>& list) {
        std::string out = "[";
        for (std::size_t i = 0; i < list.get().size(); ++i) {
          if (i != 0) out += ", ";
          out += py::repr(element(list, i)).template cast<std::string>();
        }
        return out + "]";
      });
  // Lists compare by value and can change, so a hash would not stay in step with equality.
  py::type::of<List<E>>().attr("__hash__") = py::none();
  // The element type is passed as a function because bind_record_lists() runs before
  // bind_records(): the record classes have no Python name yet.
  annotate_elements(py::type::of<List<E>>(), [] { return python_type<E>(); });
  annotate_elements(py::type::of<Iterator<E>>(), [] { return python_type<E>(); });
}

}  // namespace

// A record field of a new list type needs a line here as well as its opaque declaration: the
// field's getter casts to Ref<std::vector<E>>, which pybind11 can do only for a bound class. One
// class serves all fields with the same element type.
void bind_record_lists(py::module_& module) {
  bind_list<std::uint32_t>(module, "UInt32List");
  bind_list<zp::Segment>(module, "SegmentList");
  bind_list<zp::TileImage>(module, "TileImageList");
  bind_list<zp::RegionSlice>(module, "RegionSliceList");
  bind_list<zp::Binding>(module, "BindingList");
  bind_list<zp::HostPage>(module, "HostPageList");
  bind_list<zp::HostSlice>(module, "HostSliceList");
  bind_list<zp::HostCall>(module, "HostCallList");
  bind_list<zp::EntryPoint>(module, "EntryPointList");
  bind_list<zp::DeviceConfigWrite>(module, "DeviceConfigWriteList");
  bind_list<zp::ProfileMetadata>(module, "ProfileMetadataList");
  bind_list<zp::ProfileStep>(module, "ProfileStepList");
  bind_list<zp::TileProfilePlan>(module, "TileProfilePlanList");
  bind_list<zp::CycleSample>(module, "CycleSampleList");
  bind_list<zp::TileProfile>(module, "TileProfileList");
}

}  // namespace zeb::python
