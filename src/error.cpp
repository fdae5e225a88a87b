// Text forms of PackageError: the one-line message for people and tools, and
// the diagnostic form that names the alternative and its payload. The message
// layer's texts can quote raw input bytes, so both escape control bytes.
#include <zeb/package/error.hpp>
#include <zeb/package/text.hpp>

#include <ostream>

#include <fmt/format.h>

#include <zeb/package/text_form.hpp>

#include "internal/empty_input.hpp"

namespace zeb::package {
namespace {

// The message layer's own names for its kinds of failure.
const char* kind_name(PackageError::Capnp::Kind kind) {
  switch (kind) {
    case PackageError::Capnp::Kind::failed:
      return "FAILED";
    case PackageError::Capnp::Kind::overloaded:
      return "OVERLOADED";
    case PackageError::Capnp::Kind::disconnected:
      return "DISCONNECTED";
    case PackageError::Capnp::Kind::unimplemented:
      return "UNIMPLEMENTED";
  }
  // Reached only for a value outside the enumerators, which a cast can produce.
  return "FAILED";
}

// With field "target", valid_up_to 3 and error_len 1 the text is "target: invalid utf-8 sequence
// of 1 bytes from index 3". Without an error_len the sequence is reported as incomplete, and an
// empty field drops the prefix.
std::string describe(const PackageError::Utf8& e) {
  const std::string field = e.field.empty() ? "" : e.field + ": ";
  if (e.error_len) {
    return fmt::format("{}invalid utf-8 sequence of {} bytes from index {}", field, *e.error_len, e.valid_up_to);
  }
  return fmt::format("{}incomplete utf-8 byte sequence from index {}", field, e.valid_up_to);
}

// Merges the call operators of several lambdas into one overload set, from which std::visit picks
// by the type of the alternative held.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zeb_package.file"; }
  std::string message(int condition) const override {
    switch (static_cast<FileCondition>(condition)) {
      case FileCondition::changed_while_read:
        return "changed while being read";
    }
    // An error_code can carry any int, so values that match no condition need a text as well.
    return "unknown file condition";
  }
};

}  // namespace

const std::error_category& file_category() noexcept {
  // There must be a single instance: error categories compare by address, so codes made from two
  // objects would never be equal. The local static is built on first use, which also avoids
  // depending on initialization order across translation units.
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileCondition condition) noexcept {
  return {static_cast<int>(condition), file_category()};
}

std::string PackageError::message() const {
  return std::visit(Overloaded{
                        [](const Capnp& e) {
                          // Empty input keeps its own description, without the "malformed message:
                          // " prefix used for the other failures of the message layer.
                          if (internal::is_empty_input(e)) return std::string(e.description());
                          return "malformed message: " + escape_controls(e.description());
                        },
                        [](const Io& e) {
                          const std::string reason = escape_controls(e.code.message());
                          // Path and reason are escaped separately and joined as "path: reason";
                          // without a path the reason stands alone.
                          return e.path.empty() ? reason : escape_controls(e.path.native()) + ": " + reason;
                        },
                        [](const Utf8& e) { return describe(e); },
                        [](const SchemaEnum& e) { return fmt::format("step kind {} is not in the schema", e.value); },
                        [](const Invalid& e) { return escape_controls(e.message); },
                    },
                    value);
}

// One overload per alternative: a new kind of error does not build until it
// is named here.
const char* PackageError::kind_name() const {
  return std::visit(Overloaded{
                        [](const Capnp&) { return "Capnp"; },
                        [](const Io&) { return "Io"; },
                        [](const Utf8&) { return "Utf8"; },
                        [](const SchemaEnum&) { return "SchemaEnum"; },
                        [](const Invalid&) { return "Invalid"; },
                    },
                    value);
}

// Texts go through quote_text rather than escape_controls, so a quote or backslash inside a
// payload cannot be mistaken for the end of its field.
std::ostream& operator<<(std::ostream& out, const PackageError& error) {
  std::visit(Overloaded{
                 [&](const PackageError::Capnp& e) {
                   // This is the free function above, which names the message layer's kind of
                   // failure; the member of the same name gives the alternative instead.
                   out << "Capnp { type: " << kind_name(e.kind()) << ", description: " << quote_text(e.description())
                       << " }";
                 },
                 [&](const PackageError::Io& e) {
                   out << "Io { code: " << e.code.value() << ", message: " << quote_text(e.code.message())
                       << ", path: " << quote_text(e.path.native()) << " }";
                 },
                 [&](const PackageError::Utf8& e) {
                   out << "Utf8 { valid_up_to: " << e.valid_up_to << ", error_len: ";
                   if (e.error_len) {
                     // Widened so that the stream prints a number; a byte-sized integer would come
                     // out as a character.
                     out << unsigned{*e.error_len};
                   } else {
                     out << "none";
                   }
                   // Left out when empty, so the form tells an error without a field from one that
                   // has it.
                   if (!e.field.empty()) out << ", field: " << quote_text(e.field);
                   out << " }";
                 },
                 [&](const PackageError::SchemaEnum& e) { out << "SchemaEnum { value: " << e.value << " }"; },
                 [&](const PackageError::Invalid& e) { out << "Invalid { message: " << quote_text(e.message) << " }"; },
             },
             error.value);
  return out;
}

}  // namespace zeb::package
