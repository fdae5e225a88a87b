// Finding what a newer writer put in a message that this version's schemas
// have no field for: struct data beyond our data section that is not zero,
// and pointers beyond our pointer section that are not null.
#pragma once

#include <optional>
#include <string>

#include <capnp/dynamic.h>

namespace zeb::package::internal {

// The path of the first struct under `root` that carries such content, in
// the records' field names ("tiles[3].segments[0]", "" for the root itself).
// Walks every struct and list of structs the schema knows, never blobs.
[[nodiscard]] std::optional<std::string> find_unknown_fields(capnp::DynamicStruct::Reader root);

}  // namespace zeb::package::internal
