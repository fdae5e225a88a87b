// Finding what a newer writer put in a message that this version's schemas
// have no field for: struct data beyond our data section that is not zero,
// and pointers beyond our pointer section that are not null.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <cstdint>
#include <optional>
#include <string>

#include <capnp/any.h>
#include <capnp/schema.h>
#include <kj/array.h>
#include <capnp/common.h>

namespace zeb::package::internal {

// The path of the first struct under `root` that carries such content, in
// the records' field names ("tiles[3].segments[0]", "" for the root itself).
// Walks every struct and list of structs the schema knows, never blobs; the
// schema is read once per type, then only the message's section sizes.
[[nodiscard]] std::optional<std::string> find_unknown_fields(capnp::AnyStruct::Reader root, capnp::StructSchema schema);
// The same answer for the message of `words` whose root is `root`, on
// `threads` threads where the message is big enough for the opening check
// to share out (the elements of the root's lists between them). The
// root's pointer `fitting`, when given, leads to structs all known to be no
// larger than the schema's (the opening check saw them): it is not walked.
[[nodiscard]] std::optional<std::string> find_unknown_fields(kj::ArrayPtr<const capnp::word> words,
                                                             capnp::AnyStruct::Reader root, capnp::StructSchema schema,
                                                             unsigned threads,
                                                             std::optional<std::uint16_t> fitting = std::nullopt);

}  // namespace zeb::package::internal
