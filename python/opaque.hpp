// Record lists are bound as Python sequences that share the record's storage
// (so `app.tiles.append(tile)` changes `app`), not copied to lists on each
// access. Every source of the module includes this before binding anything.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl_bind.h>

#include <zeb/package.hpp>

PYBIND11_MAKE_OPAQUE(std::vector<std::uint32_t>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::Segment>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::TileImage>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::RegionSlice>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::Binding>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::HostPage>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::HostSlice>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::HostCall>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::EntryPoint>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::DeviceConfigWrite>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::ProfileMetadata>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::ProfileStep>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::TileProfilePlan>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::CycleSample>)
PYBIND11_MAKE_OPAQUE(std::vector<zeb::package::TileProfile>)

namespace zeb::python {

void bind_records(pybind11::module_& module);
void bind_views(pybind11::module_& module);

}  // namespace zeb::python
