// Lets clang compile the Cap'n Proto 0.9 headers in C++20 and later. Include
// it before any capnp header (the build passes it to clang first of all).
//
// capnp/blob.h compares a `const char*` with a `kj::StringPtr`; kj declares
// that reversed operator only before C++20, and g++ finds the member operator
// through a reversed candidate where clang does not.
#pragma once

#include <kj/string.h>

#if defined(__clang__) && defined(__cpp_impl_three_way_comparison)
namespace kj {
inline bool operator==(const char* a, const StringPtr& b) { return b == StringPtr(a); }
}  // namespace kj
#endif
