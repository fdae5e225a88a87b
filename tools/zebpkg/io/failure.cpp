#include "io/failure.hpp"

#include <variant>

#include "io/names.hpp"

namespace zebpkg {

namespace zp = zeb::package;

void fail(const std::string& file, const std::string& message) { throw Failure{file, message}; }

void fail(const std::string& file, const zp::PackageError& error, std::string detail) {
  // The file is named already: an Io error adds only its reason.
  const auto* io = std::get_if<zp::PackageError::Io>(&error.value);
  throw Failure{.file = file, .message = io ? shown(io->code.message()) : error.message(), .detail = std::move(detail)};
}

}  // namespace zebpkg
