// Which of our two kinds of message a root has the shape of, read through
// the message layer, so that a reader can name the other kind of message
// instead of giving a refusal of its own that says less (a report read as a
// package has no target), or reading it as its own (a package's texts read as
// a list of tiles make a report of nonsense). A package's root begins with
// two texts (the compiler version, then the target), a report's with its
// list of tiles, and newer schemas only add fields after these; identify()
// looks at the same first pointers in the raw bytes.
//
// Looking decides nothing else: a pointer that the message layer refuses
// gives no shape, and the read that follows meets it as its own fault (or
// does not, when its header has already failed).
#pragma once

#ifndef ZEB_PACKAGE_INTERNAL
#error "a header of the library's own: include <zeb/package.hpp> (tests link zeb_package_internal)"
#endif

#include <capnp/any.h>
#include <capnp/blob.h>
#include <fmt/format.h>
#include <kj/exception.h>

#include <zeb/package/error.hpp>
#include <zeb/package/format.hpp>
#include <zeb/package/identify.hpp>

namespace zeb::package::internal {

[[nodiscard]] inline bool is_list_of(capnp::AnyPointer::Reader pointer, capnp::ElementSize size) {
  return pointer.getPointerType() == capnp::PointerType::LIST &&
         pointer.getAs<capnp::AnyList>().getElementSize() == size;
}

// Whether the root's pointer `index` is a text (a list of bytes).
[[nodiscard]] inline bool text_at(capnp::AnyStruct::Reader root, capnp::uint index) {
  const auto pointers = root.getPointerSection();
  return index < pointers.size() && is_list_of(pointers[index], capnp::ElementSize::BYTE);
}

// `look`'s answer, or false where the message layer refuses what it reads.
template <class Look>
[[nodiscard]] bool shape_of(Look&& look) {
  try {
    return look();
  } catch (const kj::Exception&) {
    return false;
  }
}

// A package's first text, or the target when the compiler version is null.
[[nodiscard]] inline bool has_package_shape(capnp::AnyStruct::Reader root) {
  return shape_of([&] {
    const auto pointers = root.getPointerSection();
    return text_at(root, 0) || (pointers.size() > 0 && pointers[0].isNull() && text_at(root, 1));
  });
}

// Whether the root's second pointer holds our target, as a package's does.
[[nodiscard]] inline bool carries_our_target(capnp::AnyStruct::Reader root) {
  if (!text_at(root, 1)) return false;
  const auto target = root.getPointerSection()[1].getAs<capnp::Text>();
  return std::string_view(target.begin(), target.size()) == format::target;
}

// A report's list of tiles, which no package field can be, without a
// package's target beside it: a package of another version whose first
// pointer went astray still names our target, and is refused as a package,
// while a newer report's second pointer (a field added after the tiles) is
// never that text.
[[nodiscard]] inline bool has_report_shape(capnp::AnyStruct::Reader root) {
  return shape_of([&] {
    const auto pointers = root.getPointerSection();
    return pointers.size() > 0 && is_list_of(pointers[0], capnp::ElementSize::INLINE_COMPOSITE) &&
           !carries_our_target(root);
  });
}

// "an application package, not a profile report"
[[nodiscard]] inline std::unexpected<PackageError> other_kind(ContentKind found, ContentKind wanted) {
  return invalid(fmt::format("{}, not {}", describe(found), describe(wanted)));
}

}  // namespace zeb::package::internal
