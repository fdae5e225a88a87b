// Which of our two kinds of message a root has the shape of, read through
// the message layer, so that each reader refuses the other kind by name
// instead of reading it as its own (a package's texts read as a list of
// tiles make a report of nonsense). The same rule as identify()'s, which
// looks at the raw bytes: a package's root begins with two texts (the
// compiler version, then the target), a report's with its list of tiles,
// and newer schemas only add fields after these.
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <capnp/any.h>
#include <fmt/format.h>

#include <zeb/package/error.hpp>
#include <zeb/package/identify.hpp>

namespace zeb::package::internal {

[[nodiscard]] inline bool is_list_of(capnp::AnyPointer::Reader pointer, capnp::ElementSize size) {
  return pointer.getPointerType() == capnp::PointerType::LIST &&
         pointer.getAs<capnp::AnyList>().getElementSize() == size;
}

// A package's first text, or the target when the compiler version is null.
[[nodiscard]] inline bool has_package_shape(capnp::AnyStruct::Reader root) {
  const auto pointers = root.getPointerSection();
  const auto text_at = [&](capnp::uint index) {
    return index < pointers.size() && is_list_of(pointers[index], capnp::ElementSize::BYTE);
  };
  return text_at(0) || (pointers.size() > 0 && pointers[0].isNull() && text_at(1));
}

// A report's list of tiles, which no package field can be.
[[nodiscard]] inline bool has_report_shape(capnp::AnyStruct::Reader root) {
  const auto pointers = root.getPointerSection();
  return pointers.size() > 0 && is_list_of(pointers[0], capnp::ElementSize::INLINE_COMPOSITE);
}

// "an application package, not a profile report"
[[nodiscard]] inline std::unexpected<PackageError> other_kind(ContentKind found, ContentKind wanted) {
  return invalid(fmt::format("{}, not {}", describe(found), describe(wanted)));
}

}  // namespace zeb::package::internal
