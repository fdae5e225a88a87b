// zeb_package: application packages and profile reports from Python.
#include "errors.hpp"
#include "bindings.hpp"

PYBIND11_MODULE(zeb_package, module) {
  module.doc() = "Application packages and profile reports for the zeb40 many-tile processor.";
  module.attr("__version__") = ZEB_PACKAGE_VERSION;
  zeb::python::bind_errors(module);
  zeb::python::bind_record_lists(module);
  zeb::python::bind_records(module);
  zeb::python::bind_views(module);
}
