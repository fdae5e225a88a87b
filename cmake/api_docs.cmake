# The API reference of the public headers (include/zeb/), built by doxygen
# from their comments into api-docs/html of the build tree:
#   cmake --build --preset release --target api-docs
# Not part of the default build; the test suite builds it with warnings
# fatal (tests/CMakeLists.txt, docs.api).
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(ZEB_API_DOCS_DIR ${PROJECT_BINARY_DIR}/api-docs)
  configure_file(${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  file(GLOB_RECURSE zeb_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/zeb/*.hpp)
  add_custom_command(OUTPUT ${ZEB_API_DOCS_DIR}/html/index.html
    COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
    DEPENDS ${zeb_public_headers} ${PROJECT_BINARY_DIR}/Doxyfile ${PROJECT_SOURCE_DIR}/docs/api/mainpage.md
            ${PROJECT_SOURCE_DIR}/docs/api/comments_filter.sh
    COMMENT "Building the API reference")
  add_custom_target(api-docs DEPENDS ${ZEB_API_DOCS_DIR}/html/index.html)
else()
  message(STATUS "doxygen not found: no api-docs target")
endif()
