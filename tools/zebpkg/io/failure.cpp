#include "io/failure.hpp"

#include <variant>

#include "io/names.hpp"

namespace zebpkg {

namespace zp = zeb::package;

void fail(const std::string& file, const std::string& message) { throw Failure{file, message}; }

void fail(const std::string& file, const zp::PackageError& error) {
  // The file is named already: an Io error adds only its reason.
  if (const auto* io = std::get_if<zp::PackageError::Io>(&error.value)) throw Failure{file, shown(io->code.message())};
  throw Failure{file, error.message()};
}

}  // namespace zebpkg
