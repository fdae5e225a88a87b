// The library's side of the Cap'n Proto message layer, for programs that use
// that layer themselves: its exception inside a PackageError, and the reader
// settings the library reads with. Opt-in: <zeb/package.hpp> does not include
// it, so only programs that want the message layer's headers get them.
//
// clang in C++20 and later cannot compile the Cap'n Proto 0.9 headers as
// they are (capnp/blob.h compares a `const char*` with a `kj::StringPtr`
// through an operator that kj declares before C++20 only); such programs
// supply that operator themselves, before any capnp header.
#pragma once

#include <capnp/message.h>
#include <kj/exception.h>

#include <zeb/package/error.hpp>

#pragma GCC visibility push(default)
namespace zeb::package {

struct CapnpException {
  kj::Exception exception;
};

// A PackageError::Capnp holding `exception`.
[[nodiscard]] PackageError capnp_error(kj::Exception exception);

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
#pragma GCC visibility pop
