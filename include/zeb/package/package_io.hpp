// Message reader settings shared by the package and profile report readers.
#pragma once

#include <zeb/package/capnp_compat.hpp>  // before any capnp header

#include <capnp/message.h>

namespace zeb::package {

// The message layer's reader options: no traversal limit (packages of any
// size read) and a nesting limit of 64.
//
// On top of these, every read applies a traversal allowance of twice the
// message's words plus a small floor. A message that the library writes is
// traversed at most once word for word, so it always reads; a small hostile
// message whose pointers all lead to one shared object, or that claims a huge
// list of empty structs, is refused instead of driving work and memory far
// beyond its own size.
[[nodiscard]] capnp::ReaderOptions capnp_reader_options();

}  // namespace zeb::package
