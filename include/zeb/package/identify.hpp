// Telling what a file holds before reading it as anything: tools answer
// "a profile report, not an application package" instead of a message-layer
// error, and see bytes that follow a message.
#pragma once

#include <cstdint>
#include <span>

#pragma GCC visibility push(default)
namespace zeb::package {

enum class ContentKind {
  Empty,               // no bytes at all
  Json,                // text starting with '{' or '[' (after white space)
  ApplicationPackage,  // a complete message whose root has the package's shape
  ProfileReport,       // a complete message whose root has the report's shape
  TruncatedMessage,    // a segment table that fits, and segments that run past the end
  Unknown,             // anything else: not a message of ours
};

struct Identified {
  ContentKind kind = ContentKind::Unknown;
  // Bytes of the framed message, for the two message kinds: what follows
  // (bytes.size() - message_bytes) is not part of it.
  std::uint64_t message_bytes = 0;
};

// Looks at the framing and the root pointer only: a few words, whatever the
// size. Application packages and profile reports are told apart by the shape
// of their root (a report's root has at most one pointer, a package's several), so a
// package from another target or version is still named a package, and the
// reader then says what is wrong with it.
[[nodiscard]] Identified identify(std::span<const std::uint8_t> bytes);

// "an application package", "a profile report", "JSON text", "empty", ...
[[nodiscard]] const char* describe(ContentKind kind);

// Why `bytes` cannot be read as `wanted` (ContentKind::ApplicationPackage
// or ContentKind::ProfileReport) where they hold no message: "empty", "JSON
// text; convert it with `zebpkg profile convert`", "a trace (Trace Event
// JSON), not a profile report", "not a profile report", ... zebpkg and the
// Python module refuse such inputs in these words. With `json_taken` (a
// reader of zebpkg's JSON document comes next) JSON is refused only as a
// trace. Null where identify() finds a message, whole or truncated: its
// reader says what is wrong with it.
[[nodiscard]] const char* refusal(std::span<const std::uint8_t> bytes, ContentKind wanted, bool json_taken = false);

}  // namespace zeb::package
#pragma GCC visibility pop
