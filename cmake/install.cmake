# Installation: headers, library, schemas, self-check program, a CMake
# package (find_package(zeb_package) -> zeb::package, zeb::profile) and zeb_package.pc.
include(CMakePackageConfigHelpers)

set(ZEB_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/zeb_package")
set(ZEB_SCHEMA_DIR "${CMAKE_INSTALL_DATADIR}/zeb_package/schema")

# Each file belongs to a component, the Debian package it goes to
# (cmake/debian.cmake): library, dev, data, tools, python.
install(TARGETS zeb_package zeb_profile EXPORT zeb_package_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev)
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# The capnp schemas of both formats, and the JSON Schema of zebpkg's documents.
install(FILES schema/application.capnp schema/profile.capnp schema/zebpkg.schema.json DESTINATION ${ZEB_SCHEMA_DIR}
  COMPONENT data)

install(EXPORT zeb_package_targets NAMESPACE zeb:: DESTINATION ${ZEB_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/zeb_packageConfig.cmake.in
  "${PROJECT_BINARY_DIR}/zeb_packageConfig.cmake" INSTALL_DESTINATION ${ZEB_CMAKE_DIR}
  PATH_VARS ZEB_SCHEMA_DIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/zeb_packageConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/zeb_packageConfig.cmake" "${PROJECT_BINARY_DIR}/zeb_packageConfigVersion.cmake"
  DESTINATION ${ZEB_CMAKE_DIR} COMPONENT dev)

# The .pc file finds its prefix from its own place, so the tree can move.
file(RELATIVE_PATH ZEB_PC_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(cmake/zeb_package.pc.in "${PROJECT_BINARY_DIR}/zeb_package.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zeb_package.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
