// zeb_package: application packages and profile reports from Python.
#include "errors.hpp"
#include "bindings.hpp"

#include <optional>
#include <vector>

#include <pybind11/eval.h>

namespace zeb::python {
namespace {
std::vector<std::function<void()>>& deferred() {
  static std::vector<std::function<void()>> work;
  return work;
}

// What annotations may name, made once every class is bound (the deferred
// work runs then) and dropped when the module is made.
std::optional<pybind11::dict>& type_names() {
  static std::optional<pybind11::dict> names;
  return names;
}
}  // namespace

void after_binding(std::function<void()> work) { deferred().push_back(std::move(work)); }

pybind11::object type_object(const std::string& spelled) { return pybind11::eval(spelled, type_names().value()); }
}  // namespace zeb::python

// The compiled part of the package zeb_package, whose __init__ brings every
// name here. The classes call the package their module (their repr, pickles
// and help() say zeb_package.Segment): pybind11 names a class after its
// scope's __module__ when the scope has one.
PYBIND11_MODULE(_native, module) {
  module.doc() = "Application packages and profile reports for the zeb40 many-tile processor.";
  module.attr("__version__") = ZEB_PACKAGE_VERSION;
  module.attr("__module__") = "zeb_package";
  zeb::python::bind_errors(module);
  zeb::python::bind_record_lists(module);
  zeb::python::bind_records(module);
  zeb::python::bind_views(module);
  zeb::python::bind_identify(module);
  const pybind11::module_ typing = pybind11::module_::import("typing");
  // A copy: typing's names must not enter the module.
  auto& names = zeb::python::type_names().emplace(module.attr("__dict__").attr("copy")());
  names["Iterable"] = typing.attr("Iterable");
  names["MutableSequence"] = typing.attr("MutableSequence");
  for (auto& work : zeb::python::deferred()) work();
  zeb::python::deferred().clear();
  zeb::python::type_names().reset();
  pybind11::delattr(module, "__module__");
}
