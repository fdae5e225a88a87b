/*
 * Lifts the traversal limit so that message size never stops a read, while nesting depth stays
 * bounded.
 */
#include <zeb/package/package_io.hpp>

#include <kj/common.h>

#include <zeb/package/format.hpp>

namespace zeb::package {

capnp::ReaderOptions capnp_reader_options() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = kj::maxValue;
  options.nestingLimit = static_cast<int>(format::reader_nesting_limit);
  return options;
}

}  // namespace zeb::package
