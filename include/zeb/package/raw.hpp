// The message layer's own readers of a view's message, for programs that
// want what the views do not offer (another traversal, a field by its
// schema name, the message layer's tools). Opt-in, like <zeb/package/capnp.hpp>:
// it brings the message layer's headers and the code generated from the
// installed schemas (namespace zeb::package::wire), generated with the
// capnp release the library was built with.
//
// The readers point into the view's message: they are valid while the view,
// or a copy of it, lives. Unlike the view's accessors they are not guarded:
// reading bytes that changed under the view throws the message layer's
// exception (check intact() afterwards or catch kj::Exception).
#pragma once

#include <zeb/package/capnp.hpp>
#include <zeb/package/view.hpp>
#include <zeb/package/wire/application.capnp.h>
#include <zeb/package/wire/profile.capnp.h>

#pragma GCC visibility push(default)
namespace zeb::package {

// The root of the package the view reads.
[[nodiscard]] wire::Application::Reader raw_root(const ApplicationView& view);
// The root of the profile report the view reads.
[[nodiscard]] wire::Profile::Reader raw_root(const ProfileReportView& view);

// The words of the view's message, segment table first, for message readers
// of a program's own: a reader counts what it reads, so each thread wants
// its own (a view's readers belong to one thread at a time). The message was
// checked when the view opened, so such a reader needs no traversal limit.
// Valid while the view, or a copy of it, lives.
[[nodiscard]] kj::ArrayPtr<const capnp::word> raw_message(const ApplicationView& view);
[[nodiscard]] kj::ArrayPtr<const capnp::word> raw_message(const ProfileReportView& view);

}  // namespace zeb::package
#pragma GCC visibility pop
