// The module's binding functions, one per source file.
#pragma once

#include <pybind11/pybind11.h>

#include <zeb/package.hpp>

namespace zeb::python {

void bind_record_lists(pybind11::module_& module);
void bind_records(pybind11::module_& module);
void bind_views(pybind11::module_& module);

}  // namespace zeb::python
