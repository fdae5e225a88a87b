# The Debian packages, made by cpack from the install components (scripts/package):
#   libzeb-package<SONAME version>  the shared library
#   libzeb-package-dev              headers, the .so link, CMake and pkg-config files
#   zeb-package-data                the capnp schemas and the JSON Schema (any architecture)
#   zebpkg                          the tool, the self-check program, man page and completions
#   python3-zeb-package             the Python package
# Each carries its copyright file and changelog, as Debian's policy asks.
set(ZEB_SOVERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
set(ZEB_DEBIAN_SOURCE zeb-package)
set(ZEB_DEBIAN_VERSION "${PROJECT_VERSION}")
set(ZEB_DEBIAN_MAINTAINER "zeb-package developers <zeb-package@example.org>" CACHE STRING
  "The Maintainer field of the Debian packages")
# The changelog's date is the release's, so the packages build the same each time.
set(ZEB_DEBIAN_DATE "Wed, 16 Dec 2026 00:00:00 +0000")

set(zeb_debian_components library dev data tools python)
set(zeb_debian_names "libzeb-package${ZEB_SOVERSION}" libzeb-package-dev zeb-package-data zebpkg python3-zeb-package)

configure_file(cmake/debian/changelog.in "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/debian/changelog.gz"
  COMMAND gzip -9nkf "${PROJECT_BINARY_DIR}/debian/changelog"
  DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog")
add_custom_target(zeb_debian_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog.gz")
foreach(component name IN ZIP_LISTS zeb_debian_components zeb_debian_names)
  install(FILES cmake/debian/copyright "${PROJECT_BINARY_DIR}/debian/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}" COMPONENT ${component})
  string(TOUPPER "${component}" upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME "${name}")
  set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${ZEB_DEBIAN_SOURCE}")
set(CPACK_PACKAGE_VERSION "${ZEB_DEBIAN_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ZEB_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://example.org/zeb-package")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${zeb_debian_components})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE "${ZEB_DEBIAN_SOURCE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Dependencies on the system's libraries from the binaries themselves; our own
# library is found beside them in the build tree and named by the components.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/src")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "application packages and profile reports for the zeb40 processor
The zeb-package library defines, stores and checks application packages for
the zeb40 many-tile processor (every tile's memory segments, tensors, host
exchange, entry points, configuration writes and profiling plan), and the
profile reports measured when they run. This package holds the shared library.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The loader's cache is renewed by dpkg's trigger, as Debian's libraries do.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/debian/triggers")
set(CPACK_COMPONENT_DEV_DESCRIPTION "application packages for the zeb40 processor - development files
The zeb-package library defines, stores and checks application packages for
the zeb40 many-tile processor and their profile reports. This package holds
the C++ headers, the link to the shared library, and the CMake and pkg-config
files that find it.")
set(CPACK_COMPONENT_DEV_DEPENDS library data)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libcapnp-dev, libspdlog-dev, libfmt-dev")
set(CPACK_COMPONENT_DATA_DESCRIPTION "application packages for the zeb40 processor - schemas
The capnp schemas of zeb40 application packages and profile reports, and the
JSON Schema of the documents the zebpkg tool writes.")
set(CPACK_DEBIAN_DATA_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DATA_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "inspect, check, convert and profile zeb40 application packages
zebpkg reads, validates, compares and converts application packages for the
zeb40 many-tile processor, extracts tile images, and turns profile reports
into summaries, traces, pprof profiles and pictures of the whole chip.")
set(CPACK_COMPONENT_TOOLS_DEPENDS library data)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "application packages for the zeb40 processor - Python 3
The zeb_package module reads, writes and validates zeb40 application packages
and profile reports from Python, as records or as views over mapped files,
with type stubs.")
set(CPACK_COMPONENT_PYTHON_DEPENDS library)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), python3 (<< 3.12), python3-numpy")
# zeb_package.fleet and zebpkg-fleet: pandas, and Dask for many reports.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pandas, python3-dask, python3-distributed")

include(CPack)
