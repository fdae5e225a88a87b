// PackageError: the one error type of the library, and Result<T>.
//
// Every fallible operation returns Result<T>: the value, or the first failure
// it met. No exception crosses the public API: memory running out (an Io
// error with ENOMEM and no path), a failing stream given to a reader or
// writer, and what a callback throws come back as errors. Functions that give
// plain text or a record rather than a Result (message(), sample(), the text
// forms) fail only as the standard library's own do: with std::bad_alloc,
// and the text forms' operator<< as any output to a stream with exceptions
// turned on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#pragma GCC visibility push(default)
namespace zeb::package {

// The message layer's exception, kept whole. Complete only in the opt-in
// <zeb/package/capnp.hpp>, so that this header needs none of the message
// layer's headers; PackageError::Capnp reads its parts without it.
struct CapnpException;

struct PackageError {
  // A failure of the Cap'n Proto message layer (malformed or truncated
  // message, exceeded reader limits, a failing byte sink).
  struct Capnp {
    // The message layer's classification of the failure.
    enum class Kind : std::uint8_t { failed, overloaded, disconnected, unimplemented };

    // Shared, so that errors copy and assign cheaply; never null in an error
    // that the library made.
    std::shared_ptr<const CapnpException> exception;

    [[nodiscard]] Kind kind() const;
    // The message layer's text, whole: it may quote input bytes (message()
    // and the text form escape them).
    [[nodiscard]] std::string_view description() const;
    // The source place that raised it.
    [[nodiscard]] std::string_view file() const;
    [[nodiscard]] int line() const;
  };
  // An operating-system error, from the file helpers: `path` names the file
  // (empty when no file is involved, as for memory exhaustion).
  struct Io {
    std::error_code code;
    std::filesystem::path path;
  };
  // Text that is not valid UTF-8: `valid_up_to` leading bytes were valid;
  // `error_len` is the length of the invalid sequence, empty when the text
  // ended inside a sequence that could still have been valid.
  struct Utf8 {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len = std::nullopt;
    // The text field, as a path from the root record
    // ("weights[2].name"); empty where no field is involved.
    std::string field = {};
  };
  // A profile step kind number that the schema's enumeration does not define.
  struct SchemaEnum {
    std::uint16_t value = 0;
  };
  // A rule of the library was broken; `message` names the fault.
  struct Invalid {
    std::string message;
  };

  std::variant<Capnp, Io, Utf8, SchemaEnum, Invalid> value;

  // A one-line, human-readable description: the exact message for Invalid,
  // otherwise the payload in words. Control bytes are escaped.
  [[nodiscard]] std::string message() const;
  // The kind's name, as the alternative is spelled: "Capnp", "Io", "Utf8",
  // "SchemaEnum" or "Invalid".
  [[nodiscard]] const char* kind_name() const;
};

template <class T>
using Result = std::expected<T, PackageError>;

// Failures of a file that the operating system has no number for; they are
// carried in PackageError::Io under file_category().
enum class FileCondition : int {
  // The file shrank or was rewritten while it was being read: what was read
  // from it is not one consistent message.
  changed_while_read = 1,
};
[[nodiscard]] const std::error_category& file_category() noexcept;
[[nodiscard]] std::error_code make_error_code(FileCondition condition) noexcept;

// Shorthand for the library's own rule failures.
[[nodiscard]] inline std::unexpected<PackageError> invalid(std::string message) {
  return std::unexpected(PackageError{PackageError::Invalid{std::move(message)}});
}

}  // namespace zeb::package
#pragma GCC visibility pop
